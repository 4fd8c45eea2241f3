#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnook::core {

enum class ComfyPathProblem { None, BlankRoot, RootNotFolder, RootUnresolvable, ParentUnresolvable, OutsideRoot };

// The ComfyUI root (canonical) and its custom_nodes folder, or why they
// cannot be used. On a problem the members hold what was resolved so far.
struct ComfyPaths {
  ComfyPathProblem problem = ComfyPathProblem::None;
  std::string message;                  // the error text when there is a problem
  std::string trimmedRoot;              // the root argument, trimmed
  std::optional<std::filesystem::path> root;         // canonical root, once known
  std::optional<std::filesystem::path> customNodes;  // custom nodes folder, once known

  bool ok() const { return problem == ComfyPathProblem::None; }
};

// Resolves the two folders and checks that custom_nodes lies inside the
// root (canonical forms, compared component by component), so no argument
// can make the installer write elsewhere.
ComfyPaths resolve_comfy_paths(const std::string& comfyuiRoot, const std::string& customNodesDirectory);

// True when `inner` equals `outer` or lies below it, by whole components.
bool isWithin(const std::filesystem::path& outer, const std::filesystem::path& inner);

// The interpreter of ComfyUI's own virtual environment.
std::filesystem::path venvPython(const std::filesystem::path& comfyRoot);

}  // namespace varnook::core
