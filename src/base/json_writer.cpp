/*
 * Turns a JSON value into compact text by appending to one output string. appendCompactJson
 * recurses through objects and arrays and sends keys and text values to appendJsonString, which
 * copies stretches that need no escaping in one go. Whatever is rare or short goes to dumpJson, so
 * its formatting stays the reference. The recursion takes one call per nesting level, so the depth
 * of the value bounds the stack it needs.
 */
#include "base/json_writer.h"

#include "base/text/unicode_text.h"

namespace varnook {

namespace {

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  // Invalid UTF-8 is rare; nlohmann writes it with its own replacement rules.
  if (!isAscii(text) && !text::isValidUtf8(text)) {
    out += dumpJson(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes that need no escape only lengthen the current run, including those of multi-byte
    // UTF-8. For a"b the quote at index 1 flushes "a", and the next run starts at 2.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, runStart, i - runStart);
    runStart = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, runStart, text.size() - runStart);
  out += '"';
}

void appendCompactJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      appendJsonString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendCompactJson(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        appendCompactJson(out, element);
      }
      out += ']';
      return;
    }
    default:  // numbers keep nlohmann's formatting; null, booleans and binary are short
      out += dumpJson(value);
  }
}

}  // namespace varnook
