#pragma once

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// The gateway's commands: the answer's body text or one error text.
// Time-outs come from the context. fetch_comfy_image answers the image's
// media type with the file's bytes beside it (CommandReply::bytes);
// fetch_comfy_image_as_data_url the same image as one data URL text.
CommandReply getComfySystemStatsCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply getComfyObjectInfoCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply getComfyHistoryCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply fetchComfyImageCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply fetchComfyImageAsDataUrlCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply submitPromptToComfyCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply uploadComfyInputImageCommand(CommandContext& ctx, const CommandArgs& args);
// Stopping a job and reading the queue it waits in.
CommandReply getComfyQueueCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply interruptComfyPromptCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply deleteComfyQueueItemsCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
