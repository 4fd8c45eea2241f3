#pragma once

#include <string>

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

}  // namespace varnook
