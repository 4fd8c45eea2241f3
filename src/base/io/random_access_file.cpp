/*
 * Opens a file read-only and serves reads that each carry their own offset, with one
 * implementation for Windows and one for POSIX systems. open() turns folders away and records the
 * size before it builds an object, so a new object starts with an open handle. The object owns
 * that handle: a move hands it on and leaves kClosed behind, the mark that tells close() and the
 * destructor there is nothing to release.
 */
#include "base/io/random_access_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/io/file_io.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnook::io {

#ifdef _WIN32

namespace {
const HANDLE kClosed = INVALID_HANDLE_VALUE;
std::string lastError() { return std::system_category().message(static_cast<int>(::GetLastError())); }
}  // namespace

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path) {
  // Sharing write and delete access lets other programs change, rename or delete the file while it
  // is open here, so size_ can go out of date.
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Result<RandomAccessFile>::failure(lastError());
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(h, &info) || !::GetFileSizeEx(h, &size)) {
    // The error text is taken first, because CloseHandle may replace the thread's last error.
    const std::string error = lastError();
    ::CloseHandle(h);
    return Result<RandomAccessFile>::failure(error);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(h);
    return Result<RandomAccessFile>::failure(describeErrno(EISDIR));
  }
  return RandomAccessFile(h, static_cast<std::uint64_t>(size.QuadPart));
}

void RandomAccessFile::close() {
  if (handle_ != kClosed) ::CloseHandle(handle_);
  handle_ = kClosed;
}

Status RandomAccessFile::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
  std::size_t done = 0;
  while (done < length) {
    const std::uint64_t at = offset + done;
    OVERLAPPED position{};
    // The 64-bit offset travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    // ReadFile counts in 32 bits, so a long read goes in steps of at most 1 GiB; 2.5 GiB takes at
    // least three calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer + done, want, &got, &position)) return Status::failure(lastError());
    if (got == 0) return Status::failure(describeErrno(EIO));
    done += got;
  }
  return okStatus();
}

#else

namespace {
const int kClosed = -1;
}  // namespace

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result<RandomAccessFile>::failure(describeErrno(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Result<RandomAccessFile>::failure(describeErrno(err));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Result<RandomAccessFile>::failure(describeErrno(EISDIR));
  }
#ifdef POSIX_FADV_RANDOM
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
#endif
  // st_size is the content length for regular files; a pipe or device is recorded as 0.
  const std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return RandomAccessFile(fd, size);
}

void RandomAccessFile::close() {
  if (handle_ != kClosed) ::close(handle_);
  handle_ = kClosed;
}

Status RandomAccessFile::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
  std::size_t done = 0;
  while (done < length) {
    // pread may deliver less than asked, so the loop goes on from what has arrived: 100 bytes
    // wanted and 60 received leads to a request for 40 at offset + 60.
    const ssize_t got = ::pread(handle_, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      // A signal arrived before any data did; the same range is asked for again.
      if (errno == EINTR) continue;
      return Status::failure(describeErrno(errno));
    }
    if (got == 0) return Status::failure(describeErrno(EIO));  // the file became shorter
    done += static_cast<std::size_t>(got);
  }
  return okStatus();
}

#endif

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), size_(other.size_) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is released first, or overwriting handle_ would leak it. The
    // self-check above keeps a self-move from closing the handle it is meant to keep.
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    size_ = other.size_;
  }
  return *this;
}

RandomAccessFile::~RandomAccessFile() { close(); }

}  // namespace varnook::io
