#pragma once

// Reading settings out of the JSON documents that generators write (Fooocus,
// NovelAI, InvokeAI, SwarmUI): members that may be missing, of another type,
// or numbers written as text.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/setting_number.h"

namespace varnook::frontend {

// A string member that is not blank.
inline std::optional<std::string> textSetting(const Json& object, const char* key) {
  const Json& value = jsonMember(object, key);
  if (!value.is_string() || text::trim(value.get_ref<const std::string&>()).empty()) return std::nullopt;
  return value.get<std::string>();
}

inline SettingNumber numberSetting(const Json& object, const char* key) {
  const Json& value = jsonMember(object, key);
  return value.is_null() ? std::nullopt : readSettingNumber(value);
}

// The JSON object a text holds; a discarded value when it holds none (the
// text must start with "{" after white space, so prose is never parsed).
inline Json parseJsonObjectText(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return Json(Json::value_t::discarded);
  Json parsed;
  if (text[start] == '{') {
    parsed = parseJsonOrDiscarded(text);
  } else {
    // Rarer white space or a byte-order mark in front.
    const std::string trimmed = text::trim(text);
    if (!trimmed.starts_with('{')) return Json(Json::value_t::discarded);
    parsed = parseJsonOrDiscarded(trimmed);
  }
  return parsed.is_object() ? parsed : Json(Json::value_t::discarded);
}

}  // namespace varnook::frontend
