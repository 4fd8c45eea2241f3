// The vision node set-up actions of the extraction panel: the ComfyUI
// folders they work on, the installation diagnosis combined with the node
// catalogue, copying an install command, installing a pack or its
// dependencies through the core, and re-detection. Every outcome is logged,
// shown as a notice and recorded in the analysis's current result.

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/common/enum_names.h"
#include "frontend/extraction/vision_setup_controller.h"
#include "frontend/extraction/vision/vision_node_status.h"
#include "frontend/files/local_files.h"

namespace varnook::frontend {

namespace {

// Counted in code points, as the cut is made by text::firstCodePoints, so a multi-byte character
// is not split. Only the log line is shortened; the recorded reply keeps its whole stderr.
constexpr std::size_t kStderrShown = 280;

// What the core's installers answer in their "status"; the record keeps the
// word as it came, and a word that is none of these is a failure.
enum class InstallAnswer { Installed, AlreadyExists, GitNotFound, MissingCustomNodes, PythonNotFound, Failed };

// Used in both directions: parse reads the status word of a reply, and name supplies the word for
// records made here. PythonNotFound has a message of its own only in installVisionRequirements; in
// installVisionNode it ends in the general failure branch.
constexpr EnumNames kInstallAnswerNames{std::array{
    std::pair{InstallAnswer::Failed, "failed"},
    std::pair{InstallAnswer::Installed, "installed"},
    std::pair{InstallAnswer::AlreadyExists, "already_exists"},
    std::pair{InstallAnswer::GitNotFound, "git_not_found"},
    std::pair{InstallAnswer::MissingCustomNodes, "missing_custom_nodes"},
    std::pair{InstallAnswer::PythonNotFound, "python_not_found"},
}};

// A reply without a usable status gives an empty word here, which is not in the table and so
// counts as Failed as well.
InstallAnswer installAnswer(const std::string& status) {
  return kInstallAnswerNames.parse(status).value_or(InstallAnswer::Failed);
}

// A core reply read as a JSON object: the object, or the failure's message
// (empty when the core's error carried none).
Result<Json> jsonReply(const CommandReply& reply) {
  // Three cases leave through a failure: an error from the core, text that is not JSON, and valid
  // JSON that is not an object, such as a list. Only the first can carry a message.
  if (reply.isError()) return Result<Json>::failure(reply.errorMessage());
  Json parsed = parseJsonOrDiscarded(reply.value());
  // The empty message is the sign for callers to show a default text of their own through
  // orDefault.
  if (!parsed.is_object()) return Result<Json>::failure("");
  return parsed;
}

// Keeps a notice from being blank when a failure came without a message, as those of jsonReply
// can.
std::string orDefault(const std::string& message, const char* fallback) {
  return message.empty() ? std::string(fallback) : message;
}

// A member holding an empty string is treated like a missing one: with {"status": ""} and the
// fallback "failed" the result is "failed".
std::string textOr(const Json& object, const char* key, const std::string& fallback) {
  const std::string value = jsonText(object, key);
  return value.empty() ? fallback : value;
}

// Carries everything the diagnosis task found to its completion callback. It starts out as a
// failed diagnosis, so an outcome counts as good only once the core's reply has been stored.
// catalogueRead separates a catalogue that was read and had no matches from one that could not be
// fetched, since the scan is empty in both cases.
struct DiagnosisOutcome {
  Result<Json> diagnosis = Result<Json>::failure("");
  bool catalogueRead = false;
  std::string catalogueError;
  VisionCatalogueScan scan;
};

}  // namespace

// Nothing is read from the analysis yet; each action asks it for the environment when it runs, so
// a changed configuration or detection is picked up by the next action.
VisionSetupController::VisionSetupController(ExtractionServices services, ExtractionController* analysis,
                                             QObject* parent)
    : QObject(parent), services_(std::move(services)), analysis_(analysis) {}

// An empty path is written as "(empty)", so the log shows that the folder was not resolved instead
// of ending in a blank.
void VisionSetupController::logResolvedPaths(const std::string& root, const std::string& folder) {
  log("resolved comfyRoot: " + (root.empty() ? std::string("(empty)") : root));
  log("resolved customNodesPath: " + (folder.empty() ? std::string("(empty)") : folder));
}

// Resolves the folders first, then opens the directory in a task and reports from the completion
// callback. Nothing is recorded in the analysis result; the outcome is only logged and shown.
void VisionSetupController::openCustomNodes() {
  const VisionInstallPaths paths = resolveVisionInstallPaths(analysis_->environment().config, analysis_->environment().detection);
  logResolvedPaths(paths.comfyRoot, paths.customNodesDirectory);
  // The root alone decides whether the folders count as detected; the custom_nodes path is not
  // tested separately.
  if (paths.comfyRoot.empty()) {
    say("ComfyUIフォルダが未検出です。パスタブでComfyUI rootを確認してください。", ToastTone::Warning);
    log("Vision setup: custom_nodes folder missing");
    return;
  }
  // The task gets its own copies of the core handle and the folder and does not capture this, so
  // the work part touches no controller state. The other tasks here follow the same rule, and
  // state_ is changed only outside the work part.
  auto core = services_.core;
  services_.tasks->run<Status>(
      this, [core, folder = paths.customNodesDirectory](TaskControl&) { return openPath(*core, folder); },
      [this](const TaskResult<Status>& result) {
        // Two levels can fail: result.ok() says whether the task itself completed, and the Status
        // inside says whether the folder was opened. The value may be read only after ok(), which
        // the order of the test ensures.
        if (result.ok() && *result.value) {
          log("Vision setup: custom_nodes folder opened");
          say("custom_nodesフォルダを開きました。", ToastTone::Success);
          return;
        }
        // The message comes from the level that failed. The log gets it as it is, while the notice
        // below replaces an empty one with a default.
        const std::string message = result.ok() ? result.value->error() : result.error;
        log("Vision setup: custom_nodes folder open failed: " + message);
        say(orDefault(message, "custom_nodesフォルダを開けませんでした。"), ToastTone::Danger);
      });
}

// Runs two steps in one task: the core's look at the installation folders, then a fetch and scan
// of the node catalogue from ComfyUI. The first is required. The second only adds to the record,
// so the diagnosis still succeeds when the catalogue cannot be fetched.
void VisionSetupController::diagnoseVisionInstall() {
  log("Vision install diagnosis requested");
  const VisionInstallPaths paths = resolveVisionInstallPaths(analysis_->environment().config, analysis_->environment().detection);
  logResolvedPaths(paths.comfyRoot, paths.customNodesDirectory);
  if (paths.comfyRoot.empty()) {
    say("ComfyUI root未検出です。ComfyUI設定 > パス タブを確認してください。", ToastTone::Warning);
    return;
  }
  auto core = services_.core;
  // Read before the task starts, so that the work part does not have to reach into the analysis
  // for it.
  const std::string apiUrl = jsonText(analysis_->environment().config, "comfyui_api_url");
  // Set only after the root check, so the early return above leaves the flag as it was.
  state_.diagnosing = true;
  emit stateChanged();
  services_.tasks->run<DiagnosisOutcome>(
      this,
      [core, paths, apiUrl](TaskControl&) {
        DiagnosisOutcome outcome;
        outcome.diagnosis = jsonReply(core->invokeAndWait(
            "diagnose_vision_node_installation",
            Json{{"comfyuiRoot", paths.comfyRoot}, {"customNodesDirectory", paths.customNodesDirectory}}));
        // Without the core's diagnosis there is nothing to combine the catalogue with, so the
        // fetch is skipped and the callback takes its failure branch.
        if (!outcome.diagnosis) return outcome;
        Result<Json> catalogue = fetchObjectInfo(*core, apiUrl);
        if (catalogue) {
          outcome.catalogueRead = true;
          // The same catalogue is read in two ways: classification yields the nodes that can be
          // used, keywordMatches the nodes found by name search. The callback compares the two to
          // explain why no node is offered.
          outcome.scan.classification = classifyVisionNodes(*catalogue);
          outcome.scan.keywordMatches = findVisionKeywordMatches(*catalogue);
        } else {
          outcome.catalogueError = catalogue.error();
        }
        return outcome;
      },
      [this](const TaskResult<DiagnosisOutcome>& result) {
        state_.diagnosing = false;
        // The value is looked at only when the task completed. After this branch both the value
        // and the diagnosis inside it are known to be present.
        if (!result.ok() || !result.value->diagnosis) {
          const std::string message = result.ok() ? result.value->diagnosis.error() : result.error;
          log("Vision install diagnosis failed: " + message);
          say(orDefault(message, "Vision node診断に失敗しました。"), ToastTone::Danger);
          emit stateChanged();
          return;
        }
        const DiagnosisOutcome& outcome = *result.value;
        if (outcome.catalogueRead) {
          const auto& matches = outcome.scan.keywordMatches;
          log("object_info raw search matches: " + std::to_string(matches.size()));
          if (!matches.empty()) {
            std::string names;
            // The separator goes before every name but the first: "A" and "B" become "A, B".
            for (const auto& m : matches) names += (names.empty() ? "" : ", ") + m.nodeName;
            log("object_info raw candidates: " + names);
          }
          log("supportedVisionNodes: " + std::to_string(outcome.scan.classification.supportedNodes.size()));
          // Tells "nothing relevant found" apart from "related nodes exist, but none takes an
          // image and returns text". With 3 matches and 0 supported nodes the extra line is
          // written; with 0 matches it is not.
          if (!matches.empty() && outcome.scan.classification.supportedNodes.empty()) {
            log("caption / tagger系のノードはありますが、画像を受け取ってテキストを返すノードは0件です。");
          }
        } else {
          // A failed fetch is only logged. The code goes on to build the record with the empty
          // scan.
          log("object_info raw search failed: " + orDefault(outcome.catalogueError, "/object_infoを取得できませんでした。"));
        }
        // Filled by visionInstallDiagnosisRecord while it builds the record, so the lines can be
        // logged only after that call.
        std::vector<std::string> lines;
        Json record = visionInstallDiagnosisRecord(*outcome.diagnosis, outcome.scan,
                                                   isoUtcMillis(services_.clock->now()), &lines);
        for (const std::string& line : lines) log(line);
        analysis_->recordVision("visionInstallDiagnosis", std::move(record));
        say("Vision nodeのインストール状態を診断しました。", ToastTone::Success);
      });
}

// Works directly, without a task or the core: it builds the command for the resolved custom_nodes
// folder and puts it on the clipboard. An id that findVisionPack does not know is ignored without
// a notice, as in both install actions.
void VisionSetupController::copyVisionInstallCommand(const std::string& packId) {
  const VisionPackInfo* pack = findVisionPack(packId);
  if (!pack) return;
  const VisionInstallPaths paths = resolveVisionInstallPaths(analysis_->environment().config, analysis_->environment().detection);
  logResolvedPaths(paths.comfyRoot, paths.customNodesDirectory);
  if (paths.comfyRoot.empty()) {
    say("ComfyUIフォルダが未検出のため、導入コマンドを作成できません。", ToastTone::Warning);
    return;
  }
  const std::string command = visionInstallCommandText(paths.customNodesDirectory, *pack);
  // A missing clipboard service and a copy that fails end in the same notice.
  if (services_.clipboard && services_.clipboard->copy(command)) {
    log("Vision setup: copied " + pack->shortLabel + " install command");
    say(pack->shortLabel + "導入コマンドをコピーしました。", ToastTone::Success);
  } else {
    say("導入コマンドのコピーに失敗しました。", ToastTone::Danger);
  }
}

// Installs one pack at a time through the core. The order is: refuse while another install runs,
// resolve the folders, ask the user, mark the pack as installing, then run the task. From the
// folder check on, every ending leaves a "visionInstaller" record, including a missing root and a
// canceled confirmation.
void VisionSetupController::installVisionNode(const std::string& packId) {
  const VisionPackInfo* pack = findVisionPack(packId);
  if (!pack) return;
  // Tested before anything is logged or recorded, so a refused request leaves no record of its own
  // while the running install goes on.
  if (state_.installingPack) {
    say("別のVision nodeを導入中です。完了までお待ちください。", ToastTone::Warning);
    return;
  }
  const VisionInstallPaths paths = resolveVisionInstallPaths(analysis_->environment().config, analysis_->environment().detection);
  // Serves the log, the confirmation text and the local records. The core is not sent this path;
  // it receives the two folders and the pack's id.
  const std::string target = joinNativePath(paths.customNodesDirectory, pack->dirName);
  log("installer requested");
  log("nodeId: " + pack->id);
  logResolvedPaths(paths.comfyRoot, paths.customNodesDirectory);
  log("selected installer target: " + pack->shortLabel);
  log("repo URL: " + pack->repoUrl);
  log("target directory: " + pack->dirName);
  log("clone target: " + target);

  // The record of an install that ended before or without the core.
  const auto localRecord = [this, pack, paths, target](InstallAnswer status, const std::string& message) {
    // Has the same keys as the record built from a core reply, so a reader can handle both alike.
    // The null members are facts that only the core's answer would supply: whether git and the
    // target exist, and the command's output.
    analysis_->recordVision("visionInstaller", Json{{"nodeId", pack->id},
                                         {"label", pack->shortLabel},
                                         {"comfyRoot", paths.comfyRoot},
                                         {"customNodesDirectory", paths.customNodesDirectory},
                                         {"targetPath", target},
                                         {"status", kInstallAnswerNames.name(status)},
                                         {"message", message},
                                         {"repoUrl", pack->repoUrl},
                                         {"targetDirName", pack->dirName},
                                         {"gitAvailable", nullptr},
                                         {"targetExists", nullptr},
                                         {"stdout", nullptr},
                                         {"stderr", nullptr},
                                         {"updatedAt", isoUtcMillis(services_.clock->now())}});
  };
  // Comes after the target and localRecord are set up because this ending is recorded too, under
  // the missing_custom_nodes status.
  if (paths.comfyRoot.empty()) {
    const std::string message = "ComfyUI root未検出です。ComfyUI設定 > パス タブのComfyUIフォルダを確認してください。";
    say(message, ToastTone::Warning);
    log("exists / not exists: comfyRoot missing");
    log("git available / not available: not checked");
    log(std::string("result status: ") + kInstallAnswerNames.name(InstallAnswer::MissingCustomNodes));
    localRecord(InstallAnswer::MissingCustomNodes, message);
    return;
  }
  // Nothing has been marked or started before the answer, so canceling needs no clean-up. The
  // record has no status for it and uses "failed"; the message "installer canceled" is what tells
  // it from a real failure.
  if (!services_.dialogs->confirm(visionInstallConfirmText(*pack, target))) {
    log("installer canceled");
    log("confirm canceled: " + pack->shortLabel);
    localRecord(InstallAnswer::Failed, "installer canceled");
    say("導入をキャンセルしました。", ToastTone::Warning);
    return;
  }
  log("confirm accepted: " + pack->shortLabel);
  log("invoke started: install_vision_node");
  log("git clone started: " + pack->shortLabel);
  // From here until the callback resets it, further install requests are refused.
  state_.installingPack = pack->id;
  emit stateChanged();

  auto core = services_.core;
  services_.tasks->run<CommandReply>(
      this,
      [core, paths, id = pack->id](TaskControl&) {
        return core->invokeAndWait("install_vision_node", Json{{"comfyuiRoot", paths.comfyRoot},
                                                               {"customNodesDirectory", paths.customNodesDirectory},
                                                               {"nodeId", id}});
      },
      [this, pack, paths, localRecord](const TaskResult<CommandReply>& done) {
        // Reset before the reply is examined, so that a failed install does not block the next
        // one. The callback still uses the pack pointer, so the entry from findVisionPack has to
        // outlive the task.
        state_.installingPack.reset();
        // Folds a failed task, a core error and an unreadable reply into one failure, so a single
        // branch handles all three.
        const Result<Json> answer = done.ok() ? jsonReply(*done.value) : Result<Json>::failure(done.error);
        if (!answer) {
          const std::string message = orDefault(answer.error(), "導入に失敗しました。");
          localRecord(InstallAnswer::Failed, message);
          log("install failed: " + pack->shortLabel + ": " + message);
          say(message, ToastTone::Danger);
          return;
        }
        const Json& r = *answer;
        // The word is kept apart from its parsed value: the record and the log show status as the
        // core sent it, while outcome only selects the branch. An unknown word such as "timeout"
        // is recorded as "timeout" but handled as a failure.
        const std::string status = textOr(r, "status", kInstallAnswerNames.name(InstallAnswer::Failed));
        const InstallAnswer outcome = installAnswer(status);
        // A reply may explain itself in "message" or in "note"; the note is used only when the
        // message is empty.
        const std::string message = textOr(r, "message", jsonText(r, "note"));
        // Target, repository and git details are taken from the reply here, not from the values
        // computed before the call, so the record shows what the core reported.
        analysis_->recordVision("visionInstaller", Json{{"nodeId", pack->id},
                                             {"label", pack->shortLabel},
                                             {"comfyRoot", paths.comfyRoot},
                                             {"customNodesDirectory", paths.customNodesDirectory},
                                             {"targetPath", jsonMember(r, "targetPath")},
                                             {"status", status},
                                             {"message", message},
                                             {"repoUrl", jsonMember(r, "repoUrl")},
                                             {"targetDirName", jsonMember(r, "targetDirName")},
                                             {"gitAvailable", jsonMember(r, "gitAvailable")},
                                             {"targetExists", jsonMember(r, "targetExists")},
                                             {"stdout", jsonMember(r, "stdout")},
                                             {"stderr", jsonMember(r, "stderr")},
                                             {"updatedAt", isoUtcMillis(services_.clock->now())}});
        log("resolved comfyRoot: " + textOr(r, "comfyRoot", paths.comfyRoot));
        log("resolved customNodesPath: " + textOr(r, "customNodesPath", paths.customNodesDirectory));
        log(std::string("exists / not exists: ") + (jsonBool(r, "targetExists", false) ? "exists" : "not exists"));
        // Only an explicit false is logged as not available. A reply that leaves the member out,
        // or holds something other than a boolean, reads as available.
        const Json& git = jsonMember(r, "gitAvailable");
        log(std::string("git available / not available: ") +
            (git.is_boolean() && !git.get<bool>() ? "not available" : "available"));
        // Derived from the status and not from gitAvailable, so this line says whether git was the
        // reason the install stopped.
        log(std::string("git check result: ") + (outcome == InstallAnswer::GitNotFound ? "not_found" : "ok_or_not_needed"));
        log("result status: " + status);
        const std::string& label = pack->shortLabel;
        // A pack that was just installed and one that was already there both recommend a
        // re-detection, since in either case the last scan may not include its nodes.
        if (outcome == InstallAnswer::Installed) {
          state_.rescanRecommended = true;
          log("git clone success: " + label);
          say(label + "を導入しました。ComfyUIを再起動後、再検出してください。", ToastTone::Success);
        } else if (outcome == InstallAnswer::AlreadyExists) {
          state_.rescanRecommended = true;
          log("already exists: " + label);
          say(label + "は既に導入済みです。", ToastTone::Warning);
        } else if (outcome == InstallAnswer::GitNotFound) {
          log("git not found: " + label);
          say("Gitが見つかりません。Gitをインストールするか、ComfyUI Managerを使用してください。", ToastTone::Danger);
        } else if (outcome == InstallAnswer::MissingCustomNodes) {
          log("custom_nodes missing: " + label);
          say("custom_nodesフォルダを検出できませんでした。ComfyUIパス設定を確認してください。", ToastTone::Warning);
        } else {
          log("install failed: " + label + ": " + message);
          const std::string stderrText = jsonText(r, "stderr");
          if (!stderrText.empty()) log("install stderr: " + text::firstCodePoints(stderrText, kStderrShown));
          say("導入に失敗しました。ログを確認してください。", ToastTone::Danger);
        }
        emit stateChanged();
      });
}

// Installs the dependencies of a pack through the core after a confirmation. A canceled
// confirmation is only logged, and a reply that cannot be used is logged and shown; a
// "visionRequirementsInstall" record is made only from a usable reply.
void VisionSetupController::installVisionRequirements(const std::string& packId) {
  const VisionPackInfo* pack = findVisionPack(packId);
  if (!pack) return;
  if (!services_.dialogs->confirm(visionRequirementsConfirmText(*pack))) {
    log("requirements installer canceled: " + pack->shortLabel);
    return;
  }
  log("requirements install requested: " + pack->shortLabel);
  const VisionInstallPaths paths = resolveVisionInstallPaths(analysis_->environment().config, analysis_->environment().detection);
  auto core = services_.core;
  services_.tasks->run<CommandReply>(
      this,
      [core, paths, id = pack->id](TaskControl&) {
        return core->invokeAndWait("install_vision_node_requirements",
                                   Json{{"comfyuiRoot", paths.comfyRoot},
                                        {"customNodesDirectory", paths.customNodesDirectory},
                                        {"nodeId", id}});
      },
      [this, pack](const TaskResult<CommandReply>& done) {
        const Result<Json> answer = done.ok() ? jsonReply(*done.value) : Result<Json>::failure(done.error);
        if (!answer) {
          log("requirements install failed: " + answer.error());
          say(orDefault(answer.error(), "requirements installに失敗しました。"), ToastTone::Danger);
          return;
        }
        const Json& r = *answer;
        const std::string status = jsonText(r, "status");
        log("requirements result status: " + status);
        log("requirements python: " + textOr(r, "pythonPath", "(missing)"));
        log("requirements file: " + textOr(r, "requirementsPath", "(missing)"));
        const std::string stderrText = jsonText(r, "stderr");
        if (!stderrText.empty()) log("requirements stderr: " + text::firstCodePoints(stderrText, kStderrShown));
        // The order decides which value wins. Members of the reply are copied over the first two,
        // so a "label" sent by the core replaces the pack's own, and updatedAt is written last so
        // that the local time stands.
        Json record{{"nodeId", pack->id}, {"label", pack->shortLabel}};
        for (auto it = r.begin(); it != r.end(); ++it) record[it.key()] = *it;
        record["updatedAt"] = isoUtcMillis(services_.clock->now());
        analysis_->recordVision("visionRequirementsInstall", std::move(record));
        const InstallAnswer outcome = installAnswer(status);
        if (outcome == InstallAnswer::Installed) {
          state_.rescanRecommended = true;
          say("依存関係を導入しました。ComfyUIを再起動後、再検出してください。", ToastTone::Success);
        } else if (outcome == InstallAnswer::PythonNotFound) {
          say("ComfyUIのvenv pythonが見つかりません。候補パスをDetailsで確認してください。", ToastTone::Warning);
        } else {
          // Every other status shows the core's own message, and "ok" picks the tone: {"status":
          // "already_exists", "ok": true} gives a warning, and without "ok" the notice is a
          // failure.
          say(jsonText(r, "message"), jsonBool(r, "ok", false) ? ToastTone::Warning : ToastTone::Danger);
        }
        emit stateChanged();
      });
}

void VisionSetupController::redetectVisionNodes() {
  log("Vision setup: rescan requested");
  log("Vision setup: re-detected object_info");
  // Withdrawn and announced before the analysis starts, so listeners see the recommendation gone
  // before the new run reports anything.
  state_.rescanRecommended = false;
  emit stateChanged();
  analysis_->runAnalysis(AnalysisMode::ComfyuiVision);
}

}  // namespace varnook::frontend
