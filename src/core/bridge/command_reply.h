#pragma once

#include <string>
#include <utility>

#include "base/json.h"

namespace varnook::core {

// The one reply of a command: a text result, null, or one error text.
class CommandReply {
 public:
  enum class Kind { Text, Null, Error };

  static CommandReply text(std::string value) { return CommandReply(Kind::Text, std::move(value)); }
  static CommandReply null() { return CommandReply(Kind::Null, {}); }
  static CommandReply error(std::string message) { return CommandReply(Kind::Error, std::move(message)); }

  Kind kind() const { return kind_; }
  bool isError() const { return kind_ == Kind::Error; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isText() const { return kind_ == Kind::Text; }

  // The result text (empty for null) or the error message.
  const std::string& value() const { return value_; }
  const std::string& errorMessage() const { return value_; }

  // The reply as it crosses the bridge: the text or error as a JSON string,
  // or null. `isError()` tells which of the two a string is.
  Json payload() const { return kind_ == Kind::Null ? Json(nullptr) : Json(value_); }

  bool operator==(const CommandReply&) const = default;

 private:
  CommandReply(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
};

}  // namespace varnook::core
