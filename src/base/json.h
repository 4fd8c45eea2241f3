#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace varnook {

// Member order matters everywhere (documents keep their order, catalogues are
// walked in order), so every JSON value in the program is an ordered_json.
using Json = nlohmann::ordered_json;

// Serialises without throwing: text that is not valid UTF-8 is written with
// U+FFFD in place of the bad bytes. indent < 0 gives the compact form.
inline std::string dumpJson(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The deepest nesting accepted in JSON that comes from outside the program:
// ComfyUI's answers and socket frames, image metadata, imported presets and
// the stored documents. Real ones stay below ten levels (a /history entry is
// about six deep); 64 leaves room for any of them. Copying, dumping and
// walking a value recurse once per level, so a document nested 100,000 deep
// would exhaust a 1 MB thread stack (Windows' default) long before it ran out
// of memory; at 64 levels they need a few kilobytes.
inline constexpr int kMaxJsonDepth = 64;

// The error text of a document nested deeper than kMaxJsonDepth.
inline constexpr char kJsonTooDeepMessage[] = "JSONの入れ子が深すぎます（64 段まで）。";

namespace json_detail {

// True when `text` opens containers more than kMaxJsonDepth deep, counting
// the brackets outside strings in one pass. For JSON that is not valid the
// count is still an upper bound of what the parser could nest.
inline bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The parsed value, unless the text nests containers deeper than
// kMaxJsonDepth: then nothing is parsed and `tooDeep` is set, before
// anything recursive could touch such a value. (A parser callback that
// refused deep containers did the same but made objects with many members
// quadratic.)
template <class BasicJson>
BasicJson parseDepthChecked(std::string_view text, bool allowExceptions, bool& tooDeep) {
  tooDeep = nestsTooDeep(text);
  if (tooDeep) return BasicJson(BasicJson::value_t::discarded);
  return BasicJson::parse(text.begin(), text.end(), nullptr, allowExceptions);
}

}  // namespace json_detail

// Parses without throwing; a discarded value means "not JSON", or JSON
// nested deeper than kMaxJsonDepth. Every parse of outside text goes
// through here or parseJsonChecked.
template <class BasicJson = Json>
BasicJson parseJsonOrDiscarded(std::string_view text) {
  bool tooDeep = false;
  BasicJson parsed = json_detail::parseDepthChecked<BasicJson>(text, /*allowExceptions=*/false, tooDeep);
  if (tooDeep) return BasicJson(BasicJson::value_t::discarded);
  return parsed;
}

// As parseJsonOrDiscarded, but says why a text was refused: the parser's
// own description of the syntax error, or kJsonTooDeepMessage.
template <class BasicJson = Json>
Result<BasicJson> parseJsonChecked(std::string_view text) {
  bool tooDeep = false;
  try {
    BasicJson parsed = json_detail::parseDepthChecked<BasicJson>(text, /*allowExceptions=*/true, tooDeep);
    if (tooDeep) return Result<BasicJson>::failure(kJsonTooDeepMessage);
    return parsed;
  } catch (const typename BasicJson::exception& e) {
    // A syntax error found after the limit was passed is still a document too deep.
    return Result<BasicJson>::failure(tooDeep ? kJsonTooDeepMessage : e.what());
  }
}

// Typed reads that never throw: the member when it exists with the wanted
// type, else the fallback.
inline std::string jsonText(const Json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}
inline bool jsonBool(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
inline const Json& jsonMember(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}
// The member when it is a text; absent otherwise (an empty text is present).
inline std::optional<std::string> jsonOptionalText(const Json& object, const char* key) {
  const Json& member = jsonMember(object, key);
  if (!member.is_string()) return std::nullopt;
  return member.get<std::string>();
}
// A number that is finite; absent for anything else.
inline std::optional<double> jsonFiniteNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}
// The text items of a list, in order; other items, and a value that is not
// a list, give nothing.
inline std::vector<std::string> jsonTextList(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace varnook
