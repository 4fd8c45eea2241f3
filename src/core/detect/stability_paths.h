#pragma once

#include <string>
#include <string_view>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// Root joined with a candidate as text: one separator between them unless
// the root already ends with one; the candidate's own "/" are kept. The
// separator is "\" on Windows and "/" elsewhere.
std::string joinStabilityPath(std::string_view root, std::string_view candidate);

// detect_stability_paths: the first existing candidate per key, or "".
CommandReply detectStabilityPathsCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
