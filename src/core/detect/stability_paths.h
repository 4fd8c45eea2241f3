#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// One of the nine well-known places of a Stability Matrix install, with the
// relative paths tried for it, in order. The front end uses the same table.
struct StabilityPathKey {
  const char* key;
  const char* label;
  std::vector<const char*> candidates;
};

const std::vector<StabilityPathKey>& stabilityPathKeys();

// Root joined with a candidate as text: one separator between them unless
// the root already ends with one; the candidate's own "/" are kept. The
// separator is "\" on Windows and "/" elsewhere.
std::string joinStabilityPath(std::string_view root, std::string_view candidate);

// detect_stability_paths: the first existing candidate per key, or "".
CommandReply detectStabilityPathsCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
