#include "base/io/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace varnook::io {

namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathToUtf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string nativePathText(const fs::path& path) {
  fs::path native = path;
  native.make_preferred();
  return pathToUtf8(native);
}

std::string describeErrno(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string describe(const std::error_code& ec) { return ec.message(); }

namespace {

std::FILE* openFile(const fs::path& path, bool write) {
#ifdef _WIN32
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

}  // namespace

Result<std::string> readWholeFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Result<std::string>::failure(describeErrno(EISDIR));
  std::FILE* f = openFile(path, false);
  if (!f) return Result<std::string>::failure(describeErrno(errno));
  std::string data;
  char buffer[64 * 1024];
  while (true) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    data.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return Result<std::string>::failure(describeErrno(err ? err : EIO));
  return data;
}

namespace {

// Pushes what was written to `f` through the C library and the system's
// caches onto the disk.
bool flushToDisk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#ifdef _WIN32
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != 0;
#else
  return ::fsync(::fileno(f)) == 0;
#endif
}

Status writeFile(const fs::path& path, std::string_view data, bool durable) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Status::failure(describeErrno(EISDIR));
  std::FILE* f = openFile(path, true);
  if (!f) return Status::failure(describeErrno(errno));
  const std::size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  int err = written == data.size() ? 0 : (errno ? errno : EIO);
  if (err == 0 && durable && !flushToDisk(f)) err = errno ? errno : EIO;
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0) return Status::failure(describeErrno(err));
  return okStatus();
}

// Replaces `to` with `from` and makes the new name itself durable.
std::error_code replaceDurably(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  }
  return {};
#else
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return ec;
  // The rename lives in the folder's entries: sync the folder too, or a power
  // loss may bring back the old name (or none). Some file systems cannot sync
  // a folder; the file itself is on the disk by then, so that is no failure.
  fs::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return {};
#endif
}

}  // namespace

Status writeWholeFile(const fs::path& path, std::string_view data) { return writeFile(path, data, false); }

Status writeFileAtomically(const fs::path& path, std::string_view data) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Status::failure(describeErrno(EISDIR));
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
  // The new text is on the disk before its name replaces the old file's, so
  // a power loss leaves the old file or the new one, never an empty one.
  if (Status s = writeFile(temp, data, /*durable=*/true); !s) {
    fs::remove(temp, ec);
    return s;
  }
  ec = replaceDurably(temp, path);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Status::failure(describe(ec));
  }
  return okStatus();
}

}  // namespace varnook::io
