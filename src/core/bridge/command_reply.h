#pragma once

#include <string>
#include <utility>

#include "base/image_bytes.h"
#include "base/json.h"

namespace varnook::core {

// The one reply of a command: a text result, null, or one error text. A text
// result may carry bytes beside it (an image fetched from ComfyUI), handed
// over shared instead of encoded into the text.
class CommandReply {
 public:
  enum class Kind { Text, Null, Error };

  static CommandReply text(std::string value) { return CommandReply(Kind::Text, std::move(value)); }
  static CommandReply textWithBytes(std::string value, SharedBytes bytes) {
    CommandReply reply(Kind::Text, std::move(value));
    reply.bytes_ = std::move(bytes);
    return reply;
  }
  static CommandReply null() { return CommandReply(Kind::Null, {}); }
  static CommandReply error(std::string message) { return CommandReply(Kind::Error, std::move(message)); }

  Kind kind() const { return kind_; }
  bool isError() const { return kind_ == Kind::Error; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isText() const { return kind_ == Kind::Text; }

  // The result text (empty for null) or the error message.
  const std::string& value() const { return value_; }
  const std::string& errorMessage() const { return value_; }
  // The bytes beside a text result; null for every other reply.
  const SharedBytes& bytes() const { return bytes_; }

  // The reply as it crosses the bridge: the text or error as a JSON string,
  // or null (bytes are not part of it). `isError()` tells which of the two a string is.
  Json payload() const { return kind_ == Kind::Null ? Json(nullptr) : Json(value_); }

  bool operator==(const CommandReply& other) const {
    if (kind_ != other.kind_ || value_ != other.value_) return false;
    return bytes_ == other.bytes_ || (bytes_ && other.bytes_ && *bytes_ == *other.bytes_);
  }

 private:
  CommandReply(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
  SharedBytes bytes_;
};

}  // namespace varnook::core
