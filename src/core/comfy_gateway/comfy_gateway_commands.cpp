/*
 * Adapts the ComfyUI commands to ComfyGateway: each handler takes its arguments by name, makes a
 * gateway for that one call and turns the Result into a CommandReply. Checks on URLs, ids and file
 * names happen in the gateway, whose error texts pass through unchanged.
 */
#include "core/comfy_gateway/comfy_gateway_commands.h"

#include "core/comfy_gateway/comfy_gateway.h"

namespace varnook::core {

namespace {

ComfyGateway gatewayFor(const CommandContext& ctx) {
  // The braces fill HttpTimeouts by position, so the order matters. The closing pointer is
  // borrowed: the context must keep its object alive until the request ends.
  return ComfyGateway(HttpTimeouts{ctx.comfyHeadTimeout, ctx.comfyBodyTimeout, ctx.closing.get()});
}

// Takes the result by value so that a large body, such as a catalogue of several megabytes, can be
// moved into the reply.
CommandReply reply(Result<std::string> result) {
  if (!result) return CommandReply::error(result.error());
  return CommandReply::text(std::move(result).value());
}

}  // namespace

CommandReply getComfySystemStatsCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).getSystemStats(args.text("apiUrl")));
}

CommandReply getComfyObjectInfoCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).getObjectInfo(args.text("apiUrl")));
}

CommandReply getComfyHistoryCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).getHistory(args.text("apiUrl"), args.text("promptId")));
}

CommandReply fetchComfyImageCommand(CommandContext& ctx, const CommandArgs& args) {
  auto image = gatewayFor(ctx).fetchImage(args.text("apiUrl"), args.text("filename"), args.text("subfolder"),
                                          args.text("imageType"));
  if (!image) return CommandReply::error(image.error());
  // The reply's text is the media type, for example "image/png"; the image itself travels as
  // shared bytes.
  return CommandReply::textWithBytes(std::move(image->mimeType), shareBytes(std::move(image->bytes)));
}

CommandReply fetchComfyImageAsDataUrlCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).fetchImageAsDataUrl(args.text("apiUrl"), args.text("filename"), args.text("subfolder"),
                                                   args.text("imageType")));
}

CommandReply submitPromptToComfyCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).submitPrompt(args.text("apiUrl"), args.json("workflow"), args.text("clientId")));
}

CommandReply uploadComfyInputImageCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).uploadInputImage(args.text("apiUrl"), args.text("fileName"), args.text("dataUrl")));
}

CommandReply getComfyQueueCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).getQueue(args.text("apiUrl")));
}

CommandReply interruptComfyPromptCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).interruptPrompt(args.text("apiUrl"), args.text("promptId")));
}

// The gateway trims the ids and drops blank ones: "a" and " " send only "a", while a list with
// nothing left gives an error and no request.
CommandReply deleteComfyQueueItemsCommand(CommandContext& ctx, const CommandArgs& args) {
  return reply(gatewayFor(ctx).deleteQueueItems(args.text("apiUrl"), args.textList("promptIds")));
}

}  // namespace varnook::core
