#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace varnook::io {

// Paths cross the program as UTF-8 text; these convert without relying on
// the narrow code page (which is not UTF-8 on most Windows machines).
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);
// UTF-8 with this system's preferred separator throughout: on Windows every
// "/" becomes a backslash, for programs (Explorer) that take only the native form.
std::string nativePathText(const std::filesystem::path& path);

// The system's own description of an error number or error code.
std::string describeErrno(int err);
std::string describe(const std::error_code& ec);

// Whole-file read; the error is the system's description.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Creates or truncates the file and writes `data`.
Status writeWholeFile(const std::filesystem::path& path, std::string_view data);

// Writes `data` to a temporary file in the same folder, flushes it to the
// disk and renames it over `path` (syncing the folder; on Windows a
// write-through move), so neither a crash nor a power loss leaves a
// half-written or empty file behind.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace varnook::io
