#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/config_controller.h"
#include "frontend/comfy/paths_controller.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/common/notices_controller.h"
#include "frontend/config/settings_store.h"
#include "frontend/config/settings_writer.h"
#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/image_intake.h"
#include "frontend/extraction/vision_setup_controller.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/history_controller.h"
#include "frontend/generation/mode_controller.h"
#include "frontend/generation/preset_controller.h"
#include "frontend/generation/prompt_controller.h"
#include "frontend/servers/servers_controller.h"
#include "frontend/services/clipboard.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

// The shell's own state: where its sequences are and the window's layout
// choices. Every area's state is its controller's.
struct ShellState {
  // Counts the times the settings were set from outside the panels (start-up,
  // a reset, a preset, a restore, extracted settings). The workflow settings
  // themselves belong to the generation controller.
  int settingsResetToken = 0;
  bool sidebarCollapsed = true;
  std::string comfySettingsTab = "connection";
  bool startingUp = false;
};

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

  // The window's own choices (kept for the next start).
  void toggleSidebar();
  void setComfySettingsTab(const std::string& tab);
  // "設定をリセット": asks whether the presets go too, then resets.
  void resetPersistedSettings();

  // The writer of the window's stored settings that every area is given
  // (paused while a reset runs).
  SettingsWriter& settingsWriter() { return *settings_; }

  // The area controllers, for the panels.
  // Toasts, both logs and the last workflow JSON (and saving it), for every area.
  NoticesController& notices() { return *notices_; }
  const NoticesController& notices() const { return *notices_; }
  // The configuration document, the connection to ComfyUI, the clip-missing checkpoints.
  ConfigController& config() { return *config_; }
  const ConfigController& config() const { return *config_; }
  // The install's paths, the model scan and the output folder.
  PathsController& paths() { return *paths_; }
  const PathsController& paths() const { return *paths_; }
  // The active generation mode; a change is followed by the presets and the
  // Anima model defaults.
  ModeController& mode() { return *mode_; }
  const ModeController& mode() const { return *mode_; }
  // The typed prompts, the add-ons and their editor, the blocklist.
  PromptController& prompts() { return *prompts_; }
  const PromptController& prompts() const { return *prompts_; }
  // The preset card's list and actions.
  PresetController& presets() { return *presets_; }
  const PresetController& presets() const { return *presets_; }
  // Generation records, the recent history and restoring from them (restore
  // card, history cards, output panel).
  HistoryController& history() { return *history_; }
  const HistoryController& history() const { return *history_; }
  // The ComfyUI servers: the list, its health, the queue view.
  ServersController& servers() { return *servers_; }
  const ServersController& servers() const { return *servers_; }
  // The generation panel's controller (settings, runs, output and history).
  GenerationController& generation() { return *generation_; }
  // The extraction panel's controllers: the analysis (and taking results
  // over), and the vision node set-up.
  ExtractionController& extraction() { return *extraction_; }
  VisionSetupController& visionSetup() { return *visionSetup_; }
  const VisionSetupController& visionSetup() const { return *visionSetup_; }
  // Where images come in (drops, the picker, pastes), the current image and
  // the drag-and-drop diagnostics.
  ImageIntake& intake() { return *intake_; }
  const ImageIntake& intake() const { return *intake_; }

  // "この画像から生成": the picture goes into the image panel (without an
  // analysis or a restore offer), the prompts given (when not blank) into the
  // prompt fields, and img2img is chosen. For the current image, at once.
  void generateFromImage(const std::string& path, const std::string& positive, const std::string& negative);

  // The partial-workflow check used by the settings store.
  static Json filterWorkflowFields(const Json& partialWorkflow);

 signals:
  void stateChanged();
  void closeWindowRequested();

 private:
  void applyStoredSettings(const std::optional<PersistedUiSettings>& stored);
  void finishStartUp(const CommandReply& readReply);
  void connectConfig();
  void modeChosen();
  void connectPaths();
  void changed();
  // Generation: wiring, inputs, the history and records load at start.
  void connectGeneration();
  // Servers: the list from the configuration, its edits stored back, the
  // pool's model names offered beside the first server's.
  void connectServers();
  void poolModelsChanged();
  void pushGenerationEnvironment();
  void usePoolConnection(GenerationEnvironment& env) const;
  void connectHistory();
  RestoreTarget restoreTarget() const;
  void applyRestore(const RestoreOutcome& outcome);
  // Extraction: wiring and inputs.
  void connectExtraction();
  void connectIntake();
  void pushExtractionEnvironment();
  // A new current image: the result goes back to idle, then the image is
  // looked up among our own generation records (the restore card) or, when
  // it is not one of ours, analysed.
  void acceptImage(const LoadedImage& image);
  // The current image was removed: the restore card and the result go too.
  void imageRemoved();
  void lookUpGenerationRecord(int imageToken);
  void connectPrompts();
  // Presets: what they read from the shell, and applying one.
  void connectPresets();
  void applyPreset(const Preset& preset);

  // Closing: waits for the generation, install or record saves to end.
  bool busyForClose() const;
  void closeIfIdle();
  // closeIfIdle once the current event is done (when a close waits).
  void scheduleCloseCheck();

  ShellServices services_;
  std::unique_ptr<NoticesController> notices_;
  std::unique_ptr<SettingsWriter> settings_;
  std::unique_ptr<ConfigController> config_;
  std::unique_ptr<ModeController> mode_;
  std::unique_ptr<PathsController> paths_;
  std::unique_ptr<PromptController> prompts_;
  ShellState state_;
  bool closeWhenIdle_ = false;
  bool ownsTasks_ = false;
  int startGeneration_ = 0;
  bool pushingEnvironment_ = false;
  std::unique_ptr<ServersController> servers_;
  std::unique_ptr<GenerationController> generation_;
  std::unique_ptr<ExtractionController> extraction_;
  std::unique_ptr<VisionSetupController> visionSetup_;
  std::unique_ptr<PresetController> presets_;
  std::unique_ptr<ImageIntake> intake_;
  int imageToken_ = 0;
  // A picture on its way into the image panel for the image templates
  // (shell_image_use.cpp): what to do once it is there.
  struct PendingImageUse {
    std::string path;
    std::optional<std::pair<std::string, std::string>> prompts;
    bool chooseImg2Img = false;
  };
  std::optional<PendingImageUse> pendingImageUse_;
  // Takes a loaded picture that was asked for; false for any other.
  bool takePendingImageUse(const LoadedImage& image);
  void applyImageUse(const PendingImageUse& use);
  // The picture a restored image-template job started from.
  void restoreInitImage(const InitImageRef& image);
  std::unique_ptr<HistoryController> history_;
};

}  // namespace varnook::frontend
