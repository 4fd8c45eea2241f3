#include "base/io/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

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

Status writeWholeFile(const fs::path& path, std::string_view data) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Status::failure(describeErrno(EISDIR));
  std::FILE* f = openFile(path, true);
  if (!f) return Status::failure(describeErrno(errno));
  const std::size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  int err = written == data.size() ? 0 : (errno ? errno : EIO);
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0) return Status::failure(describeErrno(err));
  return okStatus();
}

Status writeFileAtomically(const fs::path& path, std::string_view data) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Status::failure(describeErrno(EISDIR));
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(rng() % 1000000000ULL);
  if (Status s = writeWholeFile(temp, data); !s) {
    fs::remove(temp, ec);
    return s;
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Status::failure(describe(ec));
  }
  return okStatus();
}

}  // namespace varnook::io
