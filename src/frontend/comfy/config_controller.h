#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/common/notices_controller.h"
#include "frontend/config/app_config.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/local_store.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// Runs as a task on a worker thread; may block on the core.
using ConnectionTestRunner = std::function<ConnectionTestOutcome(const AppConfig& config)>;

struct ConfigServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TaskRunner> tasks;
  ConnectionTestRunner connectionTest;  // none: a test stays "testing"
  NoticesController* notices = nullptr;
  // Writes a part of the window's stored settings (the API URL, the model selection).
  std::function<void(const Json& partial)> saveSettings = [](const Json&) {};
};

// The configuration document (config.json, written through the core) and the
// connection to ComfyUI: the edits held in memory until saved, saving, the
// connection test, and the option lists (samplers, schedulers, model names)
// derived from the last test's record, and the checkpoints ComfyUI refused
// for a missing CLIP (stored, so that Generate warns before the next try).
class ConfigController : public QObject {
  Q_OBJECT

 public:
  explicit ConfigController(ConfigServices services, QObject* parent = nullptr);

  const AppConfig& document() const { return config_; }
  const SamplerSchedulerOptions& samplerOptions() const { return samplerOptions_; }
  const ModelNameOptions& modelNameOptions() const { return modelNameOptions_; }
  const std::vector<ClipMissingRecord>& clipMissingRecords() const { return clipMissing_; }
  std::vector<std::string> clipMissingKeys() const { return clipMissingCheckpointKeys(clipMissing_); }
  // The configuration's model_library section (an object).
  Json modelLibrary() const;

  // The setters below are parts of a larger change the shell makes (start-up,
  // a reset, a preset, a restore, a scan) and announces when it is done; they
  // emit nothing.

  // Replaces the whole document (start-up, a reset).
  void replace(AppConfig config);
  // The option lists again from the document's connection record.
  void refreshOptionLists();
  // Reads the stored clip-missing checkpoints.
  void loadClipMissing();
  // Back to the defaults of a fresh start, without option lists.
  void clear();
  void setModelLibrary(Json modelLibrary);
  void setLastScan(Json lastScan);
  void setDetectedPaths(Json detectedPaths);
  void setSidebarCollapsed(bool collapsed);
  // The further servers (the member comfyui_servers; null removes it),
  // stored like the API URL through the window's settings. Announces it.
  void setServerList(const Json& list);
  // Where one model name is found when several servers are configured.
  struct ModelWhere {
    std::string servers;  // "GPU0, GPU1"
    std::string suffix;   // "（2/3台）" when not every server has it, else empty
    bool operator==(const ModelWhere&) const = default;
  };
  // With several servers: the names the other servers offer join the option
  // lists, and `where` says for each where it is. Empty both to go back to
  // the first server alone. True when anything changed.
  bool setPoolModels(ModelNameOptions names, std::map<std::string, ModelWhere> where);
  // Where a model name is when several servers are configured; none otherwise.
  const ModelWhere* modelWhere(const std::string& name) const;
  // A request that ComfyUI refused outright: the connection shows the failure
  // and Generate waits for a test that passes.
  void markConnectionLost(const std::string& error);

  // Edits from the settings panel, held until saved (the API URL is also
  // kept for the next start).
  void setApiUrl(const std::string& url);
  void setRootPath(const std::string& root);
  // Replaces the document and stores it through the core. Silent saves log
  // but show no success notice.
  void save(const AppConfig& config, bool silent);
  void saveCurrent(bool silent) { save(config_, silent); }
  // "再接続" / "接続テスト".
  void runConnectionTest();
  // A run failed because `checkpoint` has no CLIP: remembered and stored.
  void recordClipMissing(const std::string& checkpoint, const std::string& rawError);

 signals:
  void changed();

 private:
  void finishConnectionTest(const ConnectionTestOutcome& outcome);
  void saveSelectionSettings();
  void mergePoolNames();

  ConfigServices services_;
  AppConfig config_ = defaultConfig();
  SamplerSchedulerOptions samplerOptions_;
  ModelNameOptions modelNameOptions_;
  ModelNameOptions poolModelNames_;
  std::map<std::string, ModelWhere> poolWhere_;
  std::vector<ClipMissingRecord> clipMissing_;
};

}  // namespace varnook::frontend
