#pragma once

// Where the metadata readers get their bytes: a file read at offsets (so
// that skipping image data costs nothing) or bytes already in memory. Both
// give the same walk, so a file read gives exactly what a read of the whole
// file's bytes gives.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io/random_access_file.h"

namespace varnook::frontend {

// What reading one file cost; tests and the benchmark look at it.
struct MetadataReadStats {
  std::uint64_t bytesRead = 0;     // bytes read from the file (from memory: bytes asked for)
  std::uint64_t headCount = 0;     // chunk, segment and marker heads visited
  std::uint64_t payloadBytes = 0;  // bytes asked for their content (text, EXIF, image rows)
};

enum class ReadPurpose { head, payload };

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads `length` bytes at `offset`; callers keep the range inside size().
  // The view stays valid until the next read. False when the source failed.
  bool read(std::uint64_t offset, std::uint64_t length, std::string_view& out, ReadPurpose purpose);
  const std::string& error() const { return error_; }
  MetadataReadStats& stats() { return stats_; }

 protected:
  virtual bool readRange(std::uint64_t offset, std::uint64_t length, std::string_view& out) = 0;
  std::string error_;
  std::uint64_t bytesRead_ = 0;

 private:
  MetadataReadStats stats_;
};

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }

 protected:
  bool readRange(std::uint64_t offset, std::uint64_t length, std::string_view& out) override;

 private:
  std::string_view bytes_;
};

// Reads the start of the file in one go (where the signature, the header
// and usually every text chunk or EXIF block sit, and all of a small file)
// and everything past it at its offset.
class FileByteSource final : public ByteSource {
 public:
  static constexpr std::uint64_t kStartWindow = 16u * 1024u;

  explicit FileByteSource(const io::RandomAccessFile& file) : file_(file) {}
  std::uint64_t size() const override { return file_.size(); }

 protected:
  bool readRange(std::uint64_t offset, std::uint64_t length, std::string_view& out) override;

 private:
  // Not zero-filled first: the read overwrites it.
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::uint64_t capacity = 0;
    std::uint64_t size = 0;
    std::string_view view() const { return {data.get(), static_cast<std::size_t>(size)}; }
  };
  bool readAt(std::uint64_t offset, Buffer& into, std::uint64_t length);

  const io::RandomAccessFile& file_;
  Buffer start_;
  bool haveStart_ = false;
  Buffer buffer_;
};

}  // namespace varnook::frontend
