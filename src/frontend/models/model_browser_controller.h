#pragma once

// The model browser's state and actions, without widgets: the search text
// and filters, the matching models as rows, the selected one, the catalogue's
// scan with its progress and Stop, and a hash being computed. Every call into
// the catalogue runs on the task runner; what comes back arrives here on the
// UI thread and is announced with the signals below. What the actions reach
// outside (the model library, the prompt, the clipboard, the file manager)
// comes through hooks set where the window is put together.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/common/notices.h"
#include "frontend/config/app_config.h"
#include "frontend/models/lora_trigger_words.h"
#include "frontend/models/model_catalog.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// The most rows one search shows; the grid scrolls through them all.
inline constexpr int kModelBrowserResultLimit = 20000;

// The families of the model classification, in the order the filter lists them.
const std::vector<std::string>& modelBrowserFamilies();

// "Checkpoint", "LoRA", ... as the cards and the kind filter show them.
const char* catalogKindLabel(ModelKind kind);
// Every kind, in the order the kind filter lists them.
const std::vector<ModelKind>& modelKinds();

// Whether ComfyUI lists a model: unknown before any successful connection
// test, and for the kinds whose list the connection test does not read.
enum class ComfyListing { Unknown, Listed, NotListed };
ComfyListing comfyListingOf(const ModelEntry& entry, const std::optional<ModelNameOptions>& comfyNames);

// The display name of a model: its information file's name, else the file
// name without its extension.
std::string modelDisplayName(const ModelEntry& entry);
// The file name without its extension: the name `<lora:name:strength>` uses.
std::string modelStem(const ModelEntry& entry);
// A strength as prompt text: at most two decimals, no trailing zeros.
std::string loraStrengthText(double strength);

// `word` added to the end of a comma-separated prompt, unless a piece equal
// to it (in any case) is already there.
std::string promptWithTag(std::string_view prompt, std::string_view word);
// `<lora:name:strength>` added to the end of the prompt; a tag of the same
// name already there gets the new strength instead.
std::string promptWithLoraTag(std::string_view prompt, std::string_view name, double strength);

// Gives the folders a catalogue scan walks, with a note for each folder list
// it could not read; it may read files, so it runs on the task runner.
using ModelFolderReader = std::function<std::vector<ModelFolder>(std::vector<std::string>* notes)>;

// The folders of `config` (taken now): the model scan's checkpoint, LoRA and
// VAE folders (detected, the user's own, the standard ones below the root),
// ComfyUI's own models/<kind> folders and the folders its
// extra_model_paths.yaml names, when its folder is known.
ModelFolderReader modelBrowserFolders(const AppConfig& config);

struct ModelBrowserFilters {
  std::optional<ModelKind> kind;
  std::string baseModel;  // exact, "" any
  std::string folder;     // relative folder prefix, "" any
  std::optional<bool> hasPreview;
  std::string family;  // "" any
  bool operator==(const ModelBrowserFilters&) const = default;
};

ModelQuery modelBrowserQuery(const std::string& text, const ModelBrowserFilters& filters);

struct ModelBrowserScan {
  bool running = false;
  bool stopping = false;
  ModelScanProgress progress;
  std::string summary;  // how the last scan ended
};

struct ModelBrowserHash {
  bool running = false;
  std::string path;  // the model being hashed
  ModelHashProgress progress;
  bool copyWhenDone = false;
};

struct ModelBrowserState {
  bool available = false;  // a catalogue was given
  bool started = false;
  std::string queryText;
  ModelBrowserFilters filters;
  bool searching = false;
  std::string searchError;
  std::vector<ModelEntry> rows;
  bool limited = false;  // more models match than rows are shown
  int selected = -1;
  std::optional<ModelEntry> detail;  // the selected row as the catalogue last said
  std::vector<ModelFacet> baseModels;
  std::vector<ModelFacet> folders;
  std::optional<ModelNameOptions> comfyNames;  // none: never connected
  ModelBrowserScan scan;
  ModelBrowserHash hash;
  // What the detail pane's strength box starts at for the LoRA slots.
  double loraStrength = 0.8;
};

struct ModelBrowserHooks {
  // Called on the UI thread when a scan starts; the reader it gives runs
  // with the scan on the task runner.
  std::function<ModelFolderReader()> folders;
  // The names ComfyUI listed at the last successful connection test; none before one.
  std::function<std::optional<ModelNameOptions>()> comfyNames;
  // The configuration's model library, and the change the モデル tab makes with it.
  std::function<Json()> modelLibrary;
  std::function<void(const Json& modelLibrary)> changeModelLibrary;
  // The typed positive prompt, and putting a new text in its place.
  std::function<std::string()> positivePrompt;
  std::function<void(const std::string& positive)> setPositivePrompt;
  std::function<void(const std::string& folder)> reveal;
  std::function<bool(const std::string& text)> copyText;
  std::function<void(const std::string& message, ToastTone tone)> toast;
};

class ModelBrowserController : public QObject {
  Q_OBJECT

 public:
  // `catalog` may be null: the browser then says the catalogue is not available.
  ModelBrowserController(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<ModelCatalog> catalog,
                         ModelBrowserHooks hooks, QObject* parent = nullptr);
  ~ModelBrowserController() override;

  const ModelBrowserState& state() const { return state_; }

  // The first look: searches, reads the filter values and the trigger words,
  // then scans. Later calls do nothing.
  void start();
  // The connection's lists changed: the marks follow.
  void refreshComfyNames();

  void setQuery(const std::string& text);
  void setFilters(const ModelBrowserFilters& filters);
  void select(int row);

  void rescan();
  void stopScan();

  // The selected model's actions.
  void useAsCheckpoint();
  // slotId: "detail" or "character".
  void putInLoraSlot(const std::string& slotId, double strength);
  void insertLoraTag(double strength);
  void addTriggerWord(const std::string& word);
  void revealFolder();
  void computeHash();
  // Copies the hash; computes it first when the catalogue has none yet.
  void copyHash();
  void setLoraStrength(double strength);

  // Reads the LoRAs' trigger words from the catalogue (a task); start() and
  // every scan that changed something do it too.
  void loadTriggerWords();
  // The trigger words the catalogue holds for a LoRA, found by the selection
  // the model library keeps (a path, a name as ComfyUI lists it, or a file
  // name that only one LoRA has); empty when none.
  std::vector<std::string> triggerWordsFor(std::string_view selected) const;

 signals:
  // Anything but the rows changed.
  void stateChanged();
  void rowsAboutToChange();
  void rowsChanged();
  // The trigger words behind triggerWordsFor changed.
  void triggerWordsChanged();

 private:
  void say(const std::string& message, ToastTone tone = ToastTone::Success);
  void search();
  void refreshFacets();
  void scanFinished(const TaskResult<ModelScanReport>& result);
  void hashFinished(const std::string& path, const TaskResult<std::string>& result);
  const ModelEntry* selectedEntry(const char* needed = nullptr);
  void rememberHash(const std::string& path, const std::string& sha256);

  std::shared_ptr<TaskRunner> tasks_;
  std::shared_ptr<ModelCatalog> catalog_;
  ModelBrowserHooks hooks_;
  ModelBrowserState state_;
  int searchToken_ = 0;
  // The newest search, seen by the workers: one typed over is not run.
  std::shared_ptr<std::atomic<int>> latestSearch_ = std::make_shared<std::atomic<int>>(0);
  TaskHandle scan_;
  TaskHandle hash_;
  int triggerToken_ = 0;
  // Normalised path, ComfyUI name and file name (lower case) → trigger words;
  // a file name two LoRAs share maps to nothing.
  LoraTriggerWords triggerWords_;
};

}  // namespace varnook::frontend
