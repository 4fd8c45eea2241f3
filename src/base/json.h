#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnook {

// Member order matters everywhere (documents keep their order, catalogues are
// walked in order), so every JSON value in the program is an ordered_json.
using Json = nlohmann::ordered_json;

// Serialises without throwing: text that is not valid UTF-8 is written with
// U+FFFD in place of the bad bytes. indent < 0 gives the compact form.
inline std::string dumpJson(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Parses without throwing; a discarded value means "not JSON".
inline Json parseJsonOrDiscarded(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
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
