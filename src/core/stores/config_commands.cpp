/*
 * Serves the front end's requests to read, replace and set aside one document, config.json, in the
 * folder that appDataFolder supplies. Each call looks that folder up again and keeps nothing in
 * memory, so the file on disk is the only state the commands share. The text is never parsed here:
 * reading checks only its encoding, and writing takes it straight from the argument.
 */
#include "core/stores/config_commands.h"

#include "base/io/file_io.h"
#include "core/stores/app_data.h"
#include "core/stores/generation_records_commands.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

CommandReply readConfigCommand(CommandContext& ctx, const CommandArgs&) {
  const auto folder = appDataFolder(ctx);
  if (!folder) return CommandReply::error(folder.error());
  const fs::path file = *folder / "config.json";
  std::error_code ec;
  // No metadata (the file does not exist): nothing stored yet.
  if (!fs::exists(file, ec) || ec) return CommandReply::text("");
  auto content = io::readWholeFile(file);
  if (!content) return CommandReply::error("config.jsonを読み込めませんでした: " + content.error());
  if (!text::isValidUtf8(*content)) {
    return CommandReply::error("config.jsonを読み込めませんでした: stream did not contain valid UTF-8");
  }
  return CommandReply::text(std::move(content).value());
}

CommandReply writeConfigCommand(CommandContext& ctx, const CommandArgs& args) {
  const auto folder = appDataFolder(ctx);
  if (!folder) return CommandReply::error(folder.error());
  // Written through a temporary file and a rename: a crash mid-write leaves
  // the previous document, never a truncated one.
  if (Status s = io::writeFileAtomically(*folder / "config.json", args.text("json")); !s) {
    return CommandReply::error("config.jsonを保存できませんでした: " + s.error());
  }
  return CommandReply::null();
}

// A reset has no default document of its own: the caller passes the text to store in `json`, as
// for a write.
CommandReply resetConfigCommand(CommandContext& ctx, const CommandArgs& args) { return writeConfigCommand(ctx, args); }

CommandReply preserveConfigCommand(CommandContext& ctx, const CommandArgs&) {
  const auto folder = appDataFolder(ctx);
  if (!folder) return CommandReply::error(folder.error());
  const fs::path file = *folder / "config.json";
  std::error_code ec;
  // Null also covers a folder of that name and a failed query.
  if (!fs::is_regular_file(file, ec)) return CommandReply::null();
  const fs::path aside = freeDamagedCopyPath(file, compactUtcTime(ctx.now()));
  // After the rename a read finds no file and returns empty text.
  fs::rename(file, aside, ec);
  if (ec) return CommandReply::error("config.jsonを退避できませんでした: " + io::describe(ec));
  return CommandReply::text(io::pathToUtf8(aside));
}

}  // namespace varnook::core
