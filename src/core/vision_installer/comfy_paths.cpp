#include "core/vision_installer/comfy_paths.h"

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideRoot = "custom_nodesパスがComfyUI root配下ではありません。";

ComfyPaths fail(ComfyPaths paths, ComfyPathProblem problem, std::string message) {
  paths.problem = problem;
  paths.message = std::move(message);
  return paths;
}

}  // namespace

bool isWithin(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator adds an empty element
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

fs::path venvPython(const fs::path& comfyRoot) {
#ifdef _WIN32
  return comfyRoot / "venv" / "Scripts" / "python.exe";
#else
  return comfyRoot / "venv" / "bin" / "python";
#endif
}

ComfyPaths resolve_comfy_paths(const std::string& comfyuiRoot, const std::string& customNodesDirectory) {
  ComfyPaths paths;
  paths.trimmedRoot = text::trim(comfyuiRoot);
  if (paths.trimmedRoot.empty()) {
    return fail(paths, ComfyPathProblem::BlankRoot, "ComfyUI root未検出です。ComfyUIパス設定を確認してください。");
  }
  std::error_code ec;
  const fs::path rawRoot = io::pathFromUtf8(paths.trimmedRoot);
  if (!fs::is_directory(rawRoot, ec)) {
    return fail(paths, ComfyPathProblem::RootNotFolder,
                "ComfyUI rootが存在しません。ComfyUIパス設定を確認してください。");
  }
  const fs::path root = fs::canonical(rawRoot, ec);
  if (ec) {
    return fail(paths, ComfyPathProblem::RootUnresolvable,
                "ComfyUI rootのpath解決に失敗しました: " + io::describe(ec));
  }
  paths.root = root;

  const std::string customText = text::trim(customNodesDirectory);
  fs::path customNodes = customText.empty() ? root / "custom_nodes" : io::pathFromUtf8(customText);
  // A relative folder is taken below the root, never below whatever folder
  // this process happens to run in.
  if (customNodes.is_relative()) customNodes = root / customNodes;
  paths.customNodes = customNodes;

  // "…/custom_nodes/" names the same folder as "…/custom_nodes".
  const fs::path folder = customNodes.filename().empty() ? customNodes.parent_path() : customNodes;
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : root;
  const fs::path canonicalParent = fs::canonical(parent, ec);
  if (ec) {
    return fail(paths, ComfyPathProblem::ParentUnresolvable,
                "custom_nodes親フォルダのpath解決に失敗しました: " + io::describe(ec));
  }
  if (!isWithin(root, canonicalParent)) return fail(paths, ComfyPathProblem::OutsideRoot, kOutsideRoot);
  // The last component can still lead out: "..", ".", or a link to another
  // place. Its own resolved form must lie strictly below the root.
  const fs::path resolved = fs::weakly_canonical(customNodes, ec);
  if (ec || resolved == root || !isWithin(root, resolved)) {
    return fail(paths, ComfyPathProblem::OutsideRoot, kOutsideRoot);
  }
  return paths;
}

}  // namespace varnook::core
