#pragma once

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// read_image_file_as_data_url / read_dropped_image: the image record of a
// png, jpg, jpeg or webp file, with the whole file as a data URL.
CommandReply readImageFileAsDataUrlCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply readDroppedImageCommand(CommandContext& ctx, const CommandArgs& args);

// select_output_directory_native: always this error; the window shows its
// own folder dialog.
inline constexpr const char* kNoCoreFolderDialog =
    "フォルダ選択ダイアログを開けませんでした: アプリのフォルダ選択ダイアログを使用してください。";
CommandReply selectOutputDirectoryNativeCommand(CommandContext& ctx, const CommandArgs& args);

// save_image_to_output_directory: writes a generated image under a
// collision-free name and answers the saved-image record.
CommandReply saveImageToOutputDirectoryCommand(CommandContext& ctx, const CommandArgs& args);
// save_image_bytes_to_output_directory: the same with the file's bytes beside
// the arguments (CommandArgs::bytes) and its media type as `mimeType`.
CommandReply saveImageBytesToOutputDirectoryCommand(CommandContext& ctx, const CommandArgs& args);

// save_text_to_directory: writes a .json text under a collision-free name and
// answers its full path.
CommandReply saveTextToDirectoryCommand(CommandContext& ctx, const CommandArgs& args);

// open_path: a folder in the file manager, a file in its default application.
CommandReply openPathCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
