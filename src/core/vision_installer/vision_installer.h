#pragma once

#include <filesystem>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// ".py" files in the folder and up to three folder levels below it.
int countPythonFiles(const std::filesystem::path& folder, int depthBudget = 4);

// diagnose_vision_node_installation: what custom_nodes holds; never fails,
// changes nothing.
CommandReply diagnoseVisionNodeInstallationCommand(CommandContext& ctx, const CommandArgs& args);

// install_vision_node: clones a catalogue pack into custom_nodes with git.
CommandReply installVisionNodeCommand(CommandContext& ctx, const CommandArgs& args);

// install_vision_node_requirements: pip-installs a pack's requirements.txt
// with ComfyUI's own venv interpreter.
CommandReply installVisionNodeRequirementsCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
