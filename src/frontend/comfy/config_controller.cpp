/*
 * Holds the configuration document in memory, edits it, and sends it to the core for writing. A
 * connection test runs on a copy of the document; its connection record is then put into the live
 * one, the option lists are rebuilt from that record, and the result is saved silently. Saving
 * completes later in a reply callback, so that callback has to cope with edits made in between.
 * The option lists are derived data: whatever replaces the connection record must be followed by
 * refreshOptionLists.
 */
#include "frontend/comfy/config_controller.h"

#include <algorithm>

#include "frontend/comfy/connection_status.h"
#include "frontend/config/settings_store.h"

namespace varnook::frontend {

ConfigController::ConfigController(ConfigServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

Json ConfigController::modelLibrary() const {
  // A missing or mistyped section becomes an empty object, so callers can index the result without
  // checking its type.
  const Json& library = jsonMember(config_, "model_library");
  return library.is_object() ? library : Json::object();
}

void ConfigController::replace(AppConfig config) { config_ = std::move(config); }

void ConfigController::loadClipMissing() {
  clipMissing_ = loadClipMissingCheckpoints(*services_.store, isoUtcMillis(services_.clock->now()));
}

void ConfigController::recordClipMissing(const std::string& checkpoint, const std::string& rawError) {
  const ClipMissingUpdate update =
      recordClipMissingCheckpoint(*services_.store, checkpoint, rawError, isoUtcMillis(services_.clock->now()));
  // The new records are adopted whatever the outcome of the write, so the checkpoint is remembered
  // for this run even if storing it failed.
  clipMissing_ = update.records;
  services_.notices->appendDiagnosticLog("clip missing checkpoint recorded: " + checkpoint);
  emit changed();
}

void ConfigController::clear() {
  config_ = defaultConfig();
  clipMissing_.clear();
  samplerOptions_ = {};
  modelNameOptions_ = {};
}

void ConfigController::setModelLibrary(Json modelLibrary) { config_["model_library"] = std::move(modelLibrary); }

// Indexing creates model_library when it is absent or null, but the JSON library throws when it
// holds text or a list, so the section must be an object or null here.
void ConfigController::setLastScan(Json lastScan) { config_["model_library"]["last_scan"] = std::move(lastScan); }

void ConfigController::setDetectedPaths(Json detectedPaths) { config_["detected_paths"] = std::move(detectedPaths); }

void ConfigController::setSidebarCollapsed(bool collapsed) { config_["ui"]["sidebar_collapsed"] = collapsed; }

void ConfigController::markConnectionLost(const std::string& error) {
  // The qualifier is needed: inside the class, the member of the same name hides the free
  // function.
  config_ = frontend::markConnectionLost(config_, error, isoUtcMillis(services_.clock->now()));
  services_.notices->appendDiagnosticLog("connection lost: " + error);
  save(config_, /*silent=*/true);
}

void ConfigController::setApiUrl(const std::string& url) {
  // An unchanged value stops here, so it causes neither a settings write nor a signal.
  if (jsonText(config_, "comfyui_api_url") == url) return;
  config_["comfyui_api_url"] = url;
  services_.saveSettings(Json{{"comfyuiApiUrl", url}});
  emit changed();
}

void ConfigController::setRootPath(const std::string& root) {
  if (jsonText(config_, "stability_matrix_root_path") == root) return;
  config_["stability_matrix_root_path"] = root;
  emit changed();
}

void ConfigController::refreshOptionLists() {
  const Json& connection = jsonMember(config_, "connection");
  samplerOptions_ = samplerOptionsFromConnection(connection);
  modelNameOptions_ = modelNameOptionsFromConnection(connection);
  // Must come last, because the two assignments above discard the names merged earlier.
  mergePoolNames();
}

void ConfigController::mergePoolNames() {
  const auto merge = [](std::vector<std::string>& into, const std::vector<std::string>& from) {
    for (const std::string& name : from) {
      // Own names keep their order and new ones follow: {a, b} merged with {b, c} gives {a, b, c}.
      if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
    }
  };
  merge(modelNameOptions_.checkpointNames, poolModelNames_.checkpointNames);
  merge(modelNameOptions_.diffusionModelNames, poolModelNames_.diffusionModelNames);
  merge(modelNameOptions_.textEncoderNames, poolModelNames_.textEncoderNames);
  merge(modelNameOptions_.vaeNames, poolModelNames_.vaeNames);
  merge(modelNameOptions_.loraNames, poolModelNames_.loraNames);
}

void ConfigController::setServerList(const Json& list) {
  // An empty list and anything that is not a list both become null, the one form that stands for
  // "no further servers".
  const Json stored = list.is_array() && !list.empty() ? list : Json();
  if (jsonMember(config_, "comfyui_servers") == stored) return;
  if (stored.is_null()) {
    config_.erase("comfyui_servers");
  } else {
    config_["comfyui_servers"] = stored;
  }
  // Removal erases the member from the document, but the settings receive an explicit empty list.
  services_.saveSettings(Json{{"comfyuiServers", stored.is_null() ? Json::array() : stored}});
  emit changed();
}

bool ConfigController::setPoolModels(ModelNameOptions names, std::map<std::string, ModelWhere> where) {
  if (names == poolModelNames_ && where == poolWhere_) return false;
  poolModelNames_ = std::move(names);
  poolWhere_ = std::move(where);
  // Rebuilding from the connection record is what removes names of a server that has left the
  // pool; merging alone could only add.
  refreshOptionLists();
  return true;
}

// The pointer refers into poolWhere_ and dies when setPoolModels replaces the map, so callers
// should not keep it.
const ConfigController::ModelWhere* ConfigController::modelWhere(const std::string& name) const {
  const auto it = poolWhere_.find(name);
  return it == poolWhere_.end() ? nullptr : &it->second;
}

void ConfigController::saveSelectionSettings() {
  services_.saveSettings(Json{{"comfyuiApiUrl", jsonText(config_, "comfyui_api_url")},
                              {"modelLibrary", modelLibrarySettingsFromConfig(config_)}});
}

void ConfigController::save(const AppConfig& config, bool silent) {
  const AppConfig normalized = normalizeConfig(config);
  // Remembers the document as it was when the write began. If the user changes the URL from A to B
  // before the reply, config_ differs from this copy and B stays in memory, although A was
  // written.
  const AppConfig sent = config_;
  // The callback captures copies because `config` may be a reference to config_ itself, as in
  // saveCurrent, and can change before the reply arrives.
  services_.core->call("write_config", Json{{"json", configToText(normalized)}}, this,
                       [this, normalized, sent, silent](const CommandReply& reply) {
                         const auto saved = completeSaveConfig(reply, *services_.store, normalized);
                         // On failure the document in memory is left alone, so the edits can be
                         // saved again.
                         if (!saved) {
                           const std::string message = saved.error().empty() ? "設定の保存に失敗しました。" : saved.error();
                           services_.notices->appendDiagnosticLog(message);
                           services_.notices->showToast(message, ToastTone::Danger);
                           return;
                         }
                         // Edits made while the write was under way (typing in
                         // a field, a newer save) are kept, not rolled back.
                         if (config_ == sent || normalizeConfig(config_) == *saved) config_ = *saved;
                         refreshOptionLists();
                         services_.notices->appendDiagnosticLog("設定を保存しました。");
                         if (!silent) services_.notices->showToast("設定を保存しました。");
                         // Reads config_, not the written copy, so edits kept above reach the
                         // settings too.
                         saveSelectionSettings();
                         emit changed();
                       });
}

void ConfigController::runConnectionTest() {
  // One test at a time: the state set below makes further calls return here until the test ends.
  if (connectionStateOf(jsonMember(config_, "connection")) == ConnectionState::Testing) return;
  config_ = markConnectionTesting(config_);
  services_.notices->appendDiagnosticLog(kConnectionTestStartedLog);
  emit changed();
  if (!services_.connectionTest) return;
  // The worker gets its own copies of the runner and the document, so edits made meanwhile do not
  // race with it.
  services_.tasks->run<ConnectionTestOutcome>(
      this, [runner = services_.connectionTest, config = config_](TaskControl&) { return runner(config); },
      [this](const TaskResult<ConnectionTestOutcome>& result) {
        if (result.ok()) {
          finishConnectionTest(*result.value);
          return;
        }
        // The test itself failed (or the app is closing): leave "testing".
        const std::string why = result.error.empty() ? "接続テストを中止しました。" : result.error;
        config_ = markConnectionFailed(config_, why);
        services_.notices->appendDiagnosticLog("connection test failed: " + why);
        emit changed();
      });
}

void ConfigController::finishConnectionTest(const ConnectionTestOutcome& outcome) {
  // Only the connection record comes from the test; edits made meanwhile survive.
  config_["connection"] = jsonMember(outcome.config, "connection");
  refreshOptionLists();
  services_.notices->appendDiagnosticLog(outcome.logLine);
  // Comes after the new record is in config_, so that save's snapshot already contains it and the
  // reply does not take it for a later edit.
  save(config_, /*silent=*/true);
  services_.notices->showToast(outcome.noticeMessage, outcome.noticeTone);
  emit changed();
}

}  // namespace varnook::frontend
