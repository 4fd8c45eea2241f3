#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

inline constexpr const char* kGenerationRecordsFileName = "generation_history.json";

// generation_history_records_path: the full path of the records file.
CommandReply generationHistoryRecordsPathCommand(CommandContext& ctx, const CommandArgs& args);
// read_generation_history_records: the file's whole text, or empty text when
// there is none yet.
CommandReply readGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs& args);
// write_generation_history_records: replaces the file with exactly `json`.
CommandReply writeGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs& args);
// preserve_generation_history_records: copies the current file beside itself
// as "generation_history.json.damaged-<UTC time>" before the front end writes
// over a file it could not read. The new path, or null when there is no file.
CommandReply preserveGenerationHistoryRecordsCommand(CommandContext& ctx, const CommandArgs& args);

// "<file>.damaged-<stamp>", or with "-2", "-3"… when that is taken: two
// copies kept in the same second must not overwrite each other.
std::filesystem::path freeDamagedCopyPath(const std::filesystem::path& file, const std::string& stamp);

// "20261216T111530Z": UTC without separators, so it is a valid file name part
// on Windows too.
std::string compactUtcTime(std::chrono::system_clock::time_point t);

}  // namespace varnook::core
