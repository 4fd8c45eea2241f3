/*
 * Reports which catalogue packs are present in ComfyUI's custom_nodes folder, clones a pack there
 * with git, and installs a pack's Python requirements with pip. Each command first turns its two
 * path arguments into checked folders with resolve_comfy_paths and joins the pack's folder name
 * from the catalogue to the result. The outcome is a JSON object in a text reply whose "ok" and
 * "status" tell success from failure; an error reply is kept for a process that could not be
 * started or was stopped because the application is closing. The commands share no state but the
 * disk, and requirements can be installed only once the pack's folder exists.
 */
#include "core/vision_installer/vision_installer.h"

#include <algorithm>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "core/vision_installer/comfy_paths.h"
#include "core/vision_installer/vision_node_catalogue.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownNodeId = "許可されていないVision node IDです。";

Json pathText(const std::optional<fs::path>& p) { return p ? Json(io::pathToUtf8(*p)) : Json(nullptr); }

// An argument echoed back on a path error: as given, null when blank.
Json argumentOrNull(const std::string& value) { return text::isBlank(value) ? Json(nullptr) : Json(value); }

// A child process may print bytes that are not UTF-8; lossy decoding makes text of them that a
// JSON string can hold.
Json decodedOutput(const std::string& bytes) { return text::utf8Lossy(bytes); }

// The error_code form does not throw on a file system error; a path that cannot be queried counts
// as no folder.
bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Anything at all, a dangling link included.
bool somethingAt(const fs::path& p) {
  // symlink_status looks at the link itself. A plain exists(p) would follow it and report a
  // dangling link as nothing there.
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Directory iteration has no guaranteed order, hence the sort. A folder that cannot be opened
// gives an empty list, and a failure part-way gives the names found so far.
std::vector<std::string> subFolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, so that one unreadable entry is skipped without ending the listing.
    std::error_code entryError;
    if (it->is_directory(entryError) && !entryError) names.push_back(io::pathToUtf8(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Each level passes on a budget smaller by one. Starting with 4, the folder itself, a, a/b and
// a/b/c are read, while a/b/c/d arrives with 0 and adds nothing. The bound also ends the walk when
// a directory link leads back up, since is_directory follows links.
int countPythonFiles(const fs::path& folder, int depthBudget) {
  if (depthBudget <= 0) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entryError;
    if (it->is_directory(entryError) && !entryError) {
      count += countPythonFiles(it->path(), depthBudget - 1);
    } else if (it->is_regular_file(entryError) && !entryError) {
      const std::string ext = io::pathToUtf8(it->path().extension());
      // The length is tested before folding: ".PY" counts, ".pyc" does not.
      if (ext.size() == 3 && text::toLower(ext) == ".py") ++count;
    }
  }
  return count;
}

// Looks only at the disk and starts no process. A path problem is a normal reply with "ok" false
// and empty lists, so the front end can show it like any other diagnosis.
CommandReply diagnoseVisionNodeInstallationCommand(CommandContext&, const CommandArgs& args) {
  const std::string& rootArg = args.text("comfyuiRoot");
  const std::string& customArg = args.text("customNodesDirectory");
  const ComfyPaths paths = resolve_comfy_paths(rootArg, customArg);
  if (!paths.ok()) {
    // The arguments are echoed as they were given, not in resolved form, so the user sees the
    // setting that has to be corrected.
    const Json result{{"ok", false},
                      {"status", "path_error"},
                      {"message", paths.message},
                      {"comfyRoot", argumentOrNull(rootArg)},
                      {"customNodesPath", argumentOrNull(customArg)},
                      {"customNodesExists", false},
                      {"customNodeFolders", Json::array()},
                      {"nodes", Json::array()}};
    return CommandReply::text(dumpJson(result));
  }
  const fs::path& customNodes = *paths.customNodes;
  // A missing custom_nodes folder is not a failure: "ok" stays true, and each pack simply comes
  // out as not_installed because its target folder is missing as well.
  const bool customNodesExists = isDirectory(customNodes);
  Json nodes = Json::array();
  for (const VisionNodePack& pack : visionNodePacks()) {
    const fs::path target = customNodes / pack.dirName;
    const fs::path requirements = target / "requirements.txt";
    const bool folderExists = isDirectory(target);
    const bool requirementsExists = isFile(requirements);
    const int pythonFiles = folderExists ? countPythonFiles(target) : 0;
    // The status rests on two facts. No folder gives not_installed, a folder without
    // requirements.txt gives installed_not_loaded, and a folder with one gives restart_required.
    // Whether the requirements were ever installed is not examined, and the Python file count is
    // reported without affecting the status.
    const char* status = "not_installed";
    const char* message = "フォルダがありません。導入ボタンまたはComfyUI Managerで導入してください。";
    if (folderExists && !requirementsExists) {
      status = "installed_not_loaded";
      message = "フォルダはあります。ComfyUI再起動後に再検出してください。";
    } else if (folderExists) {
      status = "restart_required";
      message = "フォルダはあります。依存関係の導入とComfyUI再起動が必要な可能性があります。";
    }
    nodes.push_back(Json{{"nodeId", pack.nodeId},
                         {"label", pack.label},
                         {"expectedDirName", pack.dirName},
                         {"targetPath", io::pathToUtf8(target)},
                         {"folderExists", folderExists},
                         {"requirementsExists", requirementsExists},
                         {"requirementsPath", requirementsExists ? pathText(requirements) : Json(nullptr)},
                         {"pythonFilesExists", pythonFiles > 0},
                         {"pythonFileCount", pythonFiles},
                         {"status", status},
                         {"message", message}});
  }
  const Json result{
      {"ok", true},
      {"status", customNodesExists ? "diagnosed" : "missing_custom_nodes"},
      {"message", customNodesExists ? "Vision node install status diagnosed."
                                    : "custom_nodesフォルダがありません。導入時に自動作成できます。"},
      {"comfyRoot", pathText(paths.root)},
      {"customNodesPath", pathText(paths.customNodes)},
      {"customNodesExists", customNodesExists},
      {"customNodeFolders", customNodesExists ? Json(subFolderNames(customNodes)) : Json::array()},
      {"nodes", std::move(nodes)}};
  return CommandReply::text(dumpJson(result));
}

namespace {

// The answer of one install attempt, filled in step by step. The Json fields start as null, so an
// early return still sends the full set of keys, and null marks what was not determined by then.
struct InstallResult {
  bool ok = false;
  std::string status;
  std::string message;
  Json comfyRoot = nullptr, customNodesPath = nullptr, targetPath = nullptr, repoUrl = nullptr,
       targetDirName = nullptr, gitAvailable = nullptr, targetExists = nullptr, stdoutText = nullptr,
       stderrText = nullptr;

  CommandReply reply() const {
    return CommandReply::text(dumpJson(Json{{"ok", ok},
                                            {"status", status},
                                            {"message", message},
                                            {"comfyRoot", comfyRoot},
                                            {"customNodesPath", customNodesPath},
                                            {"targetPath", targetPath},
                                            {"repoUrl", repoUrl},
                                            {"targetDirName", targetDirName},
                                            {"gitAvailable", gitAvailable},
                                            {"targetExists", targetExists},
                                            {"stdout", stdoutText},
                                            {"stderr", stderrText}}));
  }
};

constexpr const char* kGitMissing = "Gitが見つかりません。Gitをインストールするか、ComfyUI Managerから導入してください";

}  // namespace

// The steps run from cheap to costly: catalogue lookup, path check, folder creation, a test for an
// existing target, a git probe and only then the clone. The repository address and folder name
// come from the catalogue entry, never from the arguments, so an unknown ID ends before the disk
// is touched.
CommandReply installVisionNodeCommand(CommandContext& ctx, const CommandArgs& args) {
  InstallResult r;
  const VisionNodePack* pack = findVisionNodePack(args.text("nodeId"));
  if (!pack) {
    r.status = "failed";
    r.message = kUnknownNodeId;
    return r.reply();
  }
  r.repoUrl = pack->repoUrl;
  r.targetDirName = pack->dirName;

  const ComfyPaths paths = resolve_comfy_paths(args.text("comfyuiRoot"), args.text("customNodesDirectory"));
  // The trimmed text is replaced by the canonical root once that is known, so a failed resolution
  // still shows which root was tried.
  if (!paths.trimmedRoot.empty()) r.comfyRoot = paths.trimmedRoot;
  if (paths.root) r.comfyRoot = pathText(paths.root);
  r.customNodesPath = pathText(paths.customNodes);
  if (!paths.ok()) {
    // A blank root or one that is no folder gets the status missing_custom_nodes; the other path
    // problems are reported as failed.
    const bool missing =
        paths.problem == ComfyPathProblem::BlankRoot || paths.problem == ComfyPathProblem::RootNotFolder;
    r.status = missing ? "missing_custom_nodes" : "failed";
    r.message = paths.message;
    return r.reply();
  }
  const fs::path& customNodes = *paths.customNodes;
  const fs::path target = customNodes / pack->dirName;
  r.targetPath = io::pathToUtf8(target);

  // Creation is tried only when nothing is there. A file or a dangling link of that name falls
  // through to the next check and gets its own message.
  if (!somethingAt(customNodes)) {
    std::error_code ec;
    fs::create_directories(customNodes, ec);
    if (ec) {
      r.status = "failed";
      r.message = "custom_nodesフォルダを作成できませんでした。権限を確認してください: " + io::describe(ec);
      return r.reply();
    }
  }
  if (!isDirectory(customNodes)) {
    r.status = "failed";
    r.message = "custom_nodesパスがフォルダではありません。";
    return r.reply();
  }
  // Anything at the target counts as installed, even a plain file or a broken link, and is left
  // untouched. Git has not been probed yet, so gitAvailable stays null in this reply.
  if (somethingAt(target)) {
    r.ok = true;
    r.status = "already_exists";
    r.message = "既に導入済みの可能性があります。";
    r.targetExists = true;
    return r.reply();
  }

  // A short run tells a missing git from a failed clone. An empty probe means git did not start
  // and its error goes into the message; a non-zero exit code means it ran, so its output is
  // passed on instead.
  const auto probe = ctx.processes->run({"git", {"--version"}, std::nullopt});
  if (!probe || probe->exitCode != 0) {
    r.status = "git_not_found";
    r.message = probe ? std::string(kGitMissing) + "。" : std::string(kGitMissing) + ": " + probe.error();
    r.gitAvailable = false;
    r.targetExists = false;
    if (probe) {
      r.stdoutText = decodedOutput(probe->standardOutput);
      r.stderrText = decodedOutput(probe->standardError);
    }
    return r.reply();
  }

  platform::ProcessRequest cloneRequest{
      "git", {"clone", pack->repoUrl, io::pathToUtf8(target)}, customNodes, platform::kGitCloneTimeLimit};
  cloneRequest.environment = platform::nonInteractiveGitEnvironment();
  const auto clone = ctx.processes->run(cloneRequest);
  // The folder did not exist before this clone: whatever a clone that did
  // not finish left there is removed, or the next attempt would take it for
  // an installed pack.
  const auto removeUnfinished = [&] {
    std::error_code ec;
    fs::remove_all(target, ec);
    // Success is judged by looking at the target again, not by ec, so a clone that had created
    // nothing also counts as removed.
    return !somethingAt(target);
  };
  // A clone that did not start or was stopped answers with an error reply. The failures further
  // down keep git's output in the result instead.
  if (!clone) {
    removeUnfinished();
    return CommandReply::error("git cloneを開始できませんでした: " + clone.error());
  }
  if (clone->stopped) {
    removeUnfinished();
    return CommandReply::error("アプリの終了に伴いgit cloneを中止しました。");
  }
  r.gitAvailable = true;
  r.stdoutText = decodedOutput(clone->standardOutput);
  r.stderrText = decodedOutput(clone->standardError);
  // An exit code of 0 counts only for a run that was not cut off by the time limit.
  if (clone->exitCode == 0 && !clone->timedOut) {
    r.ok = true;
    r.status = "installed";
    r.message = std::string(pack->label) + "を導入しました。ComfyUIを再起動後、再検出してください。";
    r.targetExists = somethingAt(target);
    return r.reply();
  }
  r.status = "failed";
  r.message = clone->timedOut ? "git cloneが制限時間（" + platform::describeTimeLimit(platform::kGitCloneTimeLimit) +
                                    "）内に終わらなかったため中止しました。ネットワークを確認して再度お試しください。"
                              : std::string("導入に失敗しました。ログを確認してください。");
  // Must come before targetExists is read below, so that the reply describes the disk after the
  // removal. A folder that could not be removed is named in the message, because the next attempt
  // would report it as already_exists.
  if (!removeUnfinished()) {
    r.message += "途中まで作成されたフォルダを削除できませんでした。再導入の前に削除してください: " + io::pathToUtf8(target);
  }
  r.targetExists = somethingAt(target);
  return r.reply();
}

CommandReply installVisionNodeRequirementsCommand(CommandContext& ctx, const CommandArgs& args) {
  // The initial values already form the complete answer for an unknown node ID.
  Json result{{"ok", false},          {"status", "failed"},       {"message", kUnknownNodeId},
              {"comfyRoot", nullptr}, {"customNodesPath", nullptr}, {"targetPath", nullptr},
              {"requirementsPath", nullptr}, {"pythonPath", nullptr}, {"stdout", nullptr},
              {"stderr", nullptr}};
  // Sets only status and message. "ok" stays false unless the caller changed it first, and paths
  // not reached by then stay null.
  const auto finish = [&](const char* status, std::string message) {
    result["status"] = status;
    result["message"] = std::move(message);
    return CommandReply::text(dumpJson(result));
  };
  const VisionNodePack* pack = findVisionNodePack(args.text("nodeId"));
  if (!pack) return CommandReply::text(dumpJson(result));

  const std::string& rootArg = args.text("comfyuiRoot");
  const std::string& customArg = args.text("customNodesDirectory");
  const ComfyPaths paths = resolve_comfy_paths(rootArg, customArg);
  if (!paths.ok()) {
    result["comfyRoot"] = argumentOrNull(rootArg);
    result["customNodesPath"] = argumentOrNull(customArg);
    return finish("path_error", paths.message);
  }
  const fs::path target = *paths.customNodes / pack->dirName;
  const fs::path requirements = target / "requirements.txt";
  const fs::path python = venvPython(*paths.root);
  result["comfyRoot"] = pathText(paths.root);
  result["customNodesPath"] = pathText(paths.customNodes);
  result["targetPath"] = io::pathToUtf8(target);
  result["pythonPath"] = io::pathToUtf8(python);
  // The checks go from pack folder to requirements.txt to interpreter, and the first one missing
  // decides the status. requirementsPath is filled in after the folder check, so it is null for
  // not_installed but names the expected file for requirements_missing.
  if (!isDirectory(target)) {
    return finish("not_installed", std::string(pack->label) + "のフォルダがありません。先に導入してください。");
  }
  result["requirementsPath"] = io::pathToUtf8(requirements);
  if (!isFile(requirements)) {
    return finish("requirements_missing",
                  "requirements.txtが見つかりません。ComfyUI ManagerまたはREADMEを確認してください。");
  }
  if (!isFile(python)) {
    return finish("python_not_found",
                  "ComfyUI/venv/Scripts/python.exe が見つかりません。Stability MatrixのPython環境を確認してください。");
  }
  // Running pip as a module of this interpreter installs into ComfyUI's virtual environment, not
  // into that of whichever pip is found on the PATH.
  const auto run = ctx.processes->run({io::pathToUtf8(python),
                                       {"-m", "pip", "install", "-r", io::pathToUtf8(requirements)},
                                       *paths.root,
                                       platform::kPipInstallTimeLimit});
  if (!run) return CommandReply::error("requirements installを開始できませんでした: " + run.error());
  if (run->stopped) return CommandReply::error("アプリの終了に伴い依存関係の導入を中止しました。");
  result["stdout"] = decodedOutput(run->standardOutput);
  result["stderr"] = decodedOutput(run->standardError);
  // Tested before the exit code, so a run that was cut off is reported as a timeout whatever code
  // it ended with. The output captured until then is already in the result.
  if (run->timedOut) {
    return finish("failed", "依存関係の導入が制限時間（" + platform::describeTimeLimit(platform::kPipInstallTimeLimit) +
                                "）内に終わらなかったため中止しました。stdout/stderrを確認してください。");
  }
  if (run->exitCode == 0) {
    result["ok"] = true;
    return finish("installed", "依存関係を導入しました。ComfyUIを再起動後、再検出してください。");
  }
  return finish("failed", "依存関係の導入に失敗しました。stdout/stderrを確認してください。");
}

}  // namespace varnook::core
