#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace varnook::io {

// A file read at chosen offsets, one system call per read and no shared
// position, for readers that skip most of a file (PNG chunk walks). The
// system is told that access is random, so it does not read ahead through
// the parts that are skipped.
class RandomAccessFile {
 public:
  // Fails with the system's description (also for a folder).
  static Result<RandomAccessFile> open(const std::filesystem::path& path);

  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;
  ~RandomAccessFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // Reads exactly `length` bytes at `offset`; fails when the file has become
  // shorter or the system reports an error.
  Status readAt(std::uint64_t offset, char* buffer, std::size_t length) const;

 private:
#ifdef _WIN32
  using Handle = void*;
#else
  using Handle = int;
#endif
  RandomAccessFile(Handle handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void close();

  Handle handle_;
  std::uint64_t size_ = 0;
};

}  // namespace varnook::io
