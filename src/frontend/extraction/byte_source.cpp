/*
 * Serves byte ranges as views and counts what they cost. ByteSource::read delegates to the
 * source's readRange and updates the statistics only when that succeeds. The file source loads its
 * start window on the first read and answers from it without touching the file again; other ranges
 * go through one reused buffer, so the next such read overwrites the earlier view.
 */
#include "frontend/extraction/byte_source.h"

#include <algorithm>

namespace varnook::frontend {

bool ByteSource::read(std::uint64_t offset, std::uint64_t length, std::string_view& out, ReadPurpose purpose) {
  if (!readRange(offset, length, out)) return false;
  stats_.bytesRead = bytesRead_;
  if (purpose == ReadPurpose::head) {
    ++stats_.headCount;
  } else {
    stats_.payloadBytes += length;
  }
  return true;
}

bool MemoryByteSource::readRange(std::uint64_t offset, std::uint64_t length, std::string_view& out) {
  out = bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  bytesRead_ += length;
  return true;
}

bool FileByteSource::readAt(std::uint64_t offset, Buffer& into, std::uint64_t length) {
  if (length > into.capacity) {
    into.data.reset(new char[static_cast<std::size_t>(length)]);
    into.capacity = length;
  }
  into.size = 0;
  const Status status = file_.readAt(offset, into.data.get(), static_cast<std::size_t>(length));
  if (!status) {
    error_ = status.error();
    return false;
  }
  into.size = length;
  bytesRead_ += length;
  return true;
}

bool FileByteSource::readRange(std::uint64_t offset, std::uint64_t length, std::string_view& out) {
  if (!haveStart_) {
    if (!readAt(0, start_, std::min(kStartWindow, file_.size()))) return false;
    haveStart_ = true;
  }
  // Subtracting avoids the overflow that offset + length could have. With a 16384-byte window,
  // offset 16380 and length 4 fit, but length 5 goes to the file.
  if (offset <= start_.size && length <= start_.size - offset) {
    out = start_.view().substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
  }
  if (!readAt(offset, buffer_, length)) return false;
  out = buffer_.view();
  return true;
}

}  // namespace varnook::frontend
