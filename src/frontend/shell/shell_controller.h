#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/common/notices.h"
#include "frontend/config/app_config.h"
#include "frontend/config/settings_store.h"
#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/image_intake.h"
#include "frontend/files/output_folder.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/history/generation_records_store.h"
#include "frontend/generation/history/history_restore.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/presets.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/install/install_detection.h"
#include "frontend/prompts/prompt_styles.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

// What the one screen holds. Rebuilt, never edited in place by panels: they
// ask the controller, which replaces fields and announces the change.
struct ShellState {
  AppConfig config = defaultConfig();
  GenerationMode activeMode = GenerationMode::Standard;
  std::string positivePrompt{defaultPositivePromptText()};
  std::string negativePrompt{defaultNegativePromptText()};
  // Counts the times the settings were set from outside the panels (start-up,
  // a reset, a preset, a restore, extracted settings). The workflow settings
  // themselves belong to the generation controller.
  int settingsResetToken = 0;
  // The folder the user chose (empty: the default one, see outputFolder())
  // and the auto-save switch, on unless the user turned it off.
  std::string outputDirectory;
  bool autosave = true;
  // The wildcard folder the user chose (empty: the default, see wildcardFolder()).
  std::string wildcardFolder;
  bool sidebarCollapsed = true;
  std::string comfySettingsTab = "connection";
  std::vector<std::string> blocklist;
  // Derived from the configuration's connection record.
  SamplerSchedulerOptions samplerOptions;
  ModelNameOptions modelNameOptions;
  std::vector<DetectionRow> detectionRows;
  // Local-store documents of the generation side, loaded at start-up.
  LoraAddonOverrides loraAddonOverrides;
  std::map<std::string, bool> addonTickStates;
  std::vector<ClipMissingRecord> clipMissingRecords;
  std::vector<std::string> diagnosticLog{"設定を読み込み中です。"};
  std::vector<WorkflowLogEntry> workflowLog;
  // The last workflow the generation panel built, for the logs tab.
  std::string lastWorkflowJson;
  // The LoRA add-on whose editor is open.
  std::optional<std::string> editingAddonId;
  // The output folder chooser is open.
  bool choosingOutputFolder = false;
  std::vector<ToastMessage> toasts;
  bool startingUp = false;
  // Generation records: where they are kept, and the record offered for the
  // current image.
  std::string recordsPath;
  std::string recordsStorage;
  std::optional<GenerationRestoreCandidate> restoreCandidate;
  // The image the extraction works on (image panel), or none.
  std::optional<LoadedImage> image;
  // The presets (stored on every change) and the one the card shows.
  std::vector<Preset> presets;
  std::string selectedPresetId;
};

// Runs as a task on a worker thread; may block on the core.
using ConnectionTestRunner = std::function<ConnectionTestOutcome(const AppConfig& config)>;

// Services the shell is built from; tests pass doubles for each.
struct ShellServices {
  ConnectionTestRunner connectionTest;
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Random> random;
  std::shared_ptr<Timers> timers;
  // The one runner of long work; the controller makes its own when none is given.
  std::shared_ptr<TaskRunner> tasks = nullptr;
  // The recent generation history; none keeps it in memory only.
  std::shared_ptr<RecentHistoryStore> history = nullptr;
  // ComfyUI's live progress; none: runs only poll.
  std::shared_ptr<ProgressFeed> progress = nullptr;
  // The system clipboard; none: copying fails with its notice.
  std::shared_ptr<Clipboard> clipboard = nullptr;
  // Where images are saved when no folder is chosen or detected; empty: the
  // "Varnook" folder among the user's pictures.
  std::string defaultOutputFolder{};
  // The wildcard folder when none is chosen (see wildcard_folder.h); empty: none.
  std::string defaultWildcardFolder{};
};

// The shell's state and the actions that change it. No widgets: the main
// window renders `state()` and forwards the user's intent here.
class ShellController : public QObject {
  Q_OBJECT

 public:
  explicit ShellController(ShellServices services, QObject* parent = nullptr);
  ~ShellController() override;

  const ShellState& state() const { return state_; }
  const ShellServices& services() const { return services_; }

  // Start-up sequence (also the configuration reload).
  void startUp();
  // "再読み込み": forget everything held in memory and start again.
  void reload();
  // Reset sequence; `clearPresets` also replaces the presets.
  void resetSettings(bool clearPresets);
  // "終了": asks first; the window closes itself if the core cannot end us.
  void requestExit();
  // The window is about to close (its close box, the exit action, the system).
  // True: it may close now. A running generation asks whether to let it finish
  // and be saved, to stop it, or to stay open; a vision node install asks
  // whether to wait for it; record saves still being written are waited for.
  // When the close waits, closeWindowRequested follows once all has ended.
  bool approveClose();
  bool closeWaiting() const { return closeWhenIdle_; }

  // "再接続" / "接続テスト".
  void runConnectionTest();
  // "自動検出" / "再スキャン": install detection with the configured root.
  void detectPaths();
  void toggleSidebar();
  void setActiveMode(GenerationMode mode);
  void setComfySettingsTab(const std::string& tab);
  void setPrompts(const std::string& positive, const std::string& negative);

  // Settings panel: edits held in memory until saved, and its buttons.
  void setApiUrl(const std::string& url);
  void setRootPath(const std::string& root);
  void setManualPath(const std::string& key, const std::string& text);
  void saveCurrentConfiguration();
  // "設定をリセット": asks whether the presets go too, then resets.
  void resetPersistedSettings();
  void setOutputDirectory(const std::string& directory);
  // Where the next images are saved: the chosen folder, else ComfyUI's
  // output folder, else the default one.
  OutputFolder outputFolder() const;
  // The wildcard folder: chosen, else the default.
  void setWildcardFolder(const std::string& directory);
  std::string wildcardFolder() const;
  void chooseWildcardFolder();
  void setAutosave(bool autosave);
  void chooseOutputFolder();
  void openOutputFolder();
  // Offers the last workflow JSON as a file (Varnook_workflow.json).
  void saveWorkflowJson();

  // Model library: the scan runs as a task and can be stopped; a change
  // replaces the configuration's model_library and saves it (with a notice
  // only when the user pressed "選択を保存").
  void scanModels();
  void stopModelScan();
  void changeModelLibrary(const Json& modelLibrary, bool explicitSave);

  // Prompt add-ons: ticks, and the LoRA add-on editor.
  std::vector<PromptAddon> promptAddons() const;
  ComposedPrompts finalPrompts() const;
  void setAddonTick(const std::string& id, bool enabled);
  void openAddonEditor(const std::string& id);
  void closeAddonEditor();
  void saveAddonEditor(const LoraAddonEditorFields& fields);
  void resetAddonToAuto();
  // The refinement blocklist, as edited or restored.
  void setBlocklist(const std::vector<std::string>& blocklist);

  // Replaces the configuration and stores it through the core. Silent saves
  // log but show no success notice.
  void saveConfiguration(const AppConfig& config, bool silent);

  // Front-end-wide services.
  void showToast(const std::string& message, ToastTone tone = ToastTone::Success);
  // Puts `text` on the system clipboard; false when it could not (or there is none).
  bool copyText(const std::string& text);
  void appendDiagnosticLog(const std::string& line);
  void setDiagnosticLog(std::vector<std::string> lines);
  void appendWorkflowLog(WorkflowLogEntry entry);
  void savePersistedSettings(const Json& partial);
  // Writes the prompts for the next start at once (the window is closing).
  void savePromptsNow();

  // The generation panel's controller (settings, runs, output and history).
  GenerationController& generation() { return *generation_; }
  // The extraction panel's controller (analysis, taking results over, the
  // vision node set-up).
  ExtractionController& extraction() { return *extraction_; }
  // Where images come in (drops, the picker, pastes) and its drag-and-drop diagnostics.
  ImageIntake& intake() { return *intake_; }

  // A new current image: the result goes back to idle, then the image is
  // looked up among our own generation records (the restore card) or, when
  // it is not one of ours, analysed.
  void acceptImage(const LoadedImage& image);
  // "削除".
  void removeImage();
  // The restore card's "通常の画像解析を行う".
  void analyzeInsteadOfRestoring();

  // History and records (restore card, history cards, output panel).
  void restoreFromRecord(RestoreScope scope, const GenerationRecord& record);
  void restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                               const std::string& logLabel = {});
  void showHistoryEntry(const HistoryEntry& entry);
  void useSeed(std::optional<double> seed);
  void clearHistory();
  void setRestoreCandidate(std::optional<GenerationRestoreCandidate> candidate);
  // "保存先を開く", "画像を開く" and the cards' open buttons: `label` names
  // what is opened in the notices ("保存先", "画像").
  void openOutputPath(const std::string& label, const std::string& path);

  // Presets: the card's actions.
  void selectPreset(const std::string& id);
  void savePresetFromCurrent(const std::string& name);
  void applySelectedPreset();
  void renameSelectedPreset(const std::string& name);
  void duplicateSelectedPreset();
  void deleteSelectedPreset();
  // Both ask for a file through the dialogs; the file is written or read as a task.
  void exportPresets();
  void importPresets();
  // The selected preset's verdict, recomputed when its inputs change.
  WorkflowValidation selectedPresetValidation() const;

  // The partial-workflow check used by the settings store.
  static Json filterWorkflowFields(const Json& partialWorkflow);

 signals:
  void stateChanged();
  void toastsChanged();
  void closeWindowRequested();

 private:
  void applyStoredSettings(const std::optional<PersistedUiSettings>& stored);
  void finishStartUp(const CommandReply& readReply);
  void finishConnectionTest(const ConnectionTestOutcome& outcome);
  // Install detection as a task; `done` gets the outcome here.
  void runDetection(const std::string& root, const Json& stored,
                    std::function<void(const DetectionOutcome&)> done);
  void deriveOptionLists();
  void changed();
  // Generation: wiring, inputs, the history and records load at start.
  void connectGeneration();
  void pushGenerationEnvironment();
  void loadGenerationHistory();
  RestoreTarget restoreTarget() const;
  void applyRestore(const RestoreOutcome& outcome);
  // Extraction: wiring and inputs.
  void connectExtraction();
  void connectIntake();
  void pushExtractionEnvironment();
  void lookUpGenerationRecord(int imageToken);
  void writeOutputSettings();
  std::optional<PromptAddon> editingAddon() const;
  void finishAddonEditor(const LoraAddonEditorOutcome& outcome);
  // Presets: loaded once at start, written through on every change.
  void loadPresetList();
  void setPresets(std::vector<Preset> presets, const std::string& selectId);
  void presetLog(const std::string& line, LogTone tone = LogTone::Info, std::optional<std::string> detail = {});

  // Closing: waits for the generation, install or record saves to end.
  bool busyForClose() const;
  void closeIfIdle();
  // closeIfIdle once the current event is done (when a close waits).
  void scheduleCloseCheck();

  ShellServices services_;
  ShellState state_;
  bool promptsSavePending_ = false;
  static constexpr int kPromptsSaveDelayMs = 800;
  bool closeWhenIdle_ = false;
  bool settingsWritesSuspended_ = false;
  bool ownsTasks_ = false;
  int startGeneration_ = 0;
  bool pushingEnvironment_ = false;
  std::unique_ptr<GenerationController> generation_;
  std::unique_ptr<ExtractionController> extraction_;
  std::unique_ptr<ImageIntake> intake_;
  int imageToken_ = 0;
  std::unique_ptr<GenerationRecordsWriter> recordsWriter_;
  // The running model scan and the scan it replaces (kept for a stop).
  TaskHandle scanTask_;
  Json scanBefore_;
  int scanGeneration_ = 0;
};

}  // namespace varnook::frontend
