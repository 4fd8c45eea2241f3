#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/image_bytes.h"
#include "base/json.h"

namespace varnook::core {

enum class ArgType { Text, TextList, IntegerOrNull, JsonValue };

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Text;
};

// Arguments of one command after decoding: every declared key is present
// with a value of its declared type (an integer-or-null may hold nothing).
class CommandArgs {
 public:
  const std::string& text(const std::string& key) const;
  const std::vector<std::string>& textList(const std::string& key) const;
  std::optional<std::int64_t> integerOrNull(const std::string& key) const;
  const Json& json(const std::string& key) const;
  // The bytes handed beside the arguments (an image to save); null when none.
  const SharedBytes& bytes() const { return bytes_; }

  void setText(const std::string& key, std::string value) { texts_[key] = std::move(value); }
  void setTextList(const std::string& key, std::vector<std::string> value) { lists_[key] = std::move(value); }
  void setIntegerOrNull(const std::string& key, std::optional<std::int64_t> value) { ints_[key] = value; }
  void setJson(const std::string& key, Json value) { jsons_[key] = std::move(value); }
  void setBytes(SharedBytes bytes) { bytes_ = std::move(bytes); }

 private:
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::map<std::string, std::optional<std::int64_t>> ints_;
  std::map<std::string, Json> jsons_;
  SharedBytes bytes_;
};

// Decodes `args` against the specs, in order. On failure returns the error
// text (the first failing key ends decoding).
std::optional<std::string> decodeCommandArgs(const std::string& command, const std::vector<ArgSpec>& specs,
                                             const Json& args, CommandArgs& out);

}  // namespace varnook::core
