/*
 * Serves the front end's requests to locate, read, replace and back up the generation history
 * file, and supplies the naming of set-aside copies that the config commands use too. Every
 * command gets its path from recordsFile, which creates the folder if needed, and then works
 * directly on the disk without keeping state. The text is passed through unparsed.
 */
#include "core/stores/generation_records_commands.h"

#include <cstdio>
#include <ctime>

#include "base/calendar_time.h"
#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "core/stores/app_data.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

constexpr AppDataFolderMessages kRecordsFolderMessages{"生成履歴フォルダを取得できませんでした: ",
                                                       "生成履歴フォルダを作成できませんでした: "};

Result<fs::path> recordsFile(const CommandContext& ctx) {
  auto folder = appDataFolder(ctx, kRecordsFolderMessages);
  if (!folder) return Result<fs::path>::failure(folder.error());
  return *folder / kGenerationRecordsFileName;
}

}  // namespace

// Tries the plain name first, then counts up from 2 until a name is free. A failed existence query
// also ends the loop, because exists then returns false. Nothing is created here, so the name is
// not reserved for the caller.
fs::path freeDamagedCopyPath(const fs::path& file, const std::string& stamp) {
  fs::path candidate = file;
  candidate += ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n) {
    candidate = file;
    candidate += ".damaged-" + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

std::string compactUtcTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = utcCalendar(secs);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0: a year field of 126 and a month field of 11 print
  // as 202612.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

CommandReply generationHistoryRecordsPathCommand(CommandContext& ctx, const CommandArgs&) {
  const auto file = recordsFile(ctx);
  if (!file) return CommandReply::error(file.error());
  return CommandReply::text(io::pathToUtf8(*file));
}

CommandReply readGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs&) {
  const auto file = recordsFile(ctx);
  if (!file) return CommandReply::error(file.error());
  std::error_code ec;
  if (!fs::exists(*file, ec) || ec) return CommandReply::text("");
  auto content = io::readWholeFile(*file);
  if (!content) return CommandReply::error("generation_history.jsonを読み込めませんでした: " + content.error());
  // Other encodings are refused, not repaired, so the caller gets an error instead of altered
  // records.
  if (!text::isValidUtf8(*content)) {
    return CommandReply::error("generation_history.jsonを読み込めませんでした: stream did not contain valid UTF-8");
  }
  return CommandReply::text(std::move(content).value());
}

CommandReply writeGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs& args) {
  const auto file = recordsFile(ctx);
  if (!file) return CommandReply::error(file.error());
  // Through a temporary file in the same folder and a rename: a crash
  // mid-write leaves the previous records, never half a file.
  if (Status s = io::writeFileAtomically(*file, args.text("json")); !s) {
    return CommandReply::error("generation_history.jsonを保存できませんでした: " + s.error());
  }
  return CommandReply::null();
}

CommandReply preserveGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs&) {
  const auto file = recordsFile(ctx);
  if (!file) return CommandReply::error(file.error());
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return CommandReply::null();
  const fs::path copy = freeDamagedCopyPath(*file, compactUtcTime(ctx.now()));
  // A copy, so the current file stays where it is. With copy_options::none an existing destination
  // is an error and is not overwritten.
  fs::copy_file(*file, copy, fs::copy_options::none, ec);
  if (ec) return CommandReply::error("generation_history.jsonを退避できませんでした: " + io::describe(ec));
  return CommandReply::text(io::pathToUtf8(copy));
}

}  // namespace varnook::core
