#pragma once

// ComfyUI's websocket messages, decoded. The socket only informs (the job's
// /history entry stays the one word on how it ended), so everything here is
// lenient in what it skips and strict in what it accepts: a frame either
// becomes one well-formed event, is an event type we do not use, or is
// malformed in one of a few named ways. Nothing throws.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bridge/progress_event.h"

namespace varnook::core {

// The ways a frame can be broken; each is logged once per application run.
enum class FrameProblem {
  ShortBinary,         // a binary frame too short for its header, or with no image
  BadLength,           // a length field that points past the end of the frame
  UnknownImageFormat,  // a preview in a format other than JPEG or PNG
  NotJson,             // a text frame that does not parse
  WrongShape,          // JSON of the wrong types or without the members the type needs
  TooLarge,            // a preview image over kMaxPreviewBytes
};

// "short binary frame", "bad length", "unknown image format", "not JSON",
// "wrong JSON shape", "too large"
const char* frameProblemName(FrameProblem problem);

// What one frame gave: an event, nothing (a type we do not use), or a problem.
struct DecodedFrame {
  std::optional<ProgressEvent> event;
  std::optional<FrameProblem> problem;
};

// A text frame: {"type": ..., "data": {...}}.
DecodedFrame decodeTextFrame(std::string_view text);

// A binary frame: a 4-byte big-endian event type, then its payload. Type 1
// is a preview (4-byte format code, 1 JPEG or 2 PNG, then the image); type 4
// a preview with a JSON metadata header (4-byte length, the JSON, the image).
DecodedFrame decodeBinaryFrame(std::string_view bytes);

// The largest preview image kept. ComfyUI's previews are JPEGs no larger
// than its preview resolution (512 pixels by default), tens of kilobytes; a
// node pack sending full 4K PNGs stays below a few megabytes. Anything
// bigger is dropped rather than held for every subscriber.
inline constexpr std::size_t kMaxPreviewBytes = 8 * 1024 * 1024;

// The largest message (and frame) the socket takes: a preview at the limit
// with room for its header; ComfyUI's text messages are a few kilobytes.
// The socket's own default is about 2 GB.
inline constexpr std::size_t kMaxSocketMessageBytes = 16 * 1024 * 1024;

// ComfyUI's binary event types that we read.
inline constexpr std::uint32_t kBinaryPreviewImage = 1;
inline constexpr std::uint32_t kBinaryPreviewImageWithMetadata = 4;

}  // namespace varnook::core
