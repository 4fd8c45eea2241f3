/*
 * Checks a command's JSON arguments against its declared keys and types and stores them by type,
 * so that a handler can read them without testing JSON itself. decodeCommandArgs fills one map per
 * type through the setters, and each getter looks in the map of its own type. Keys that no spec
 * names are ignored. After a failure the output may still hold the keys decoded before the failing
 * one.
 */
#include "core/bridge/command_args.h"

#include <stdexcept>

#include "base/text/unicode_text.h"

namespace varnook::core {

namespace {

template <typename Map>
const auto& lookup(const Map& map, const std::string& key) {
  const auto it = map.find(key);
  // Reached when a handler asks for a key its spec does not declare, or declares with another
  // type. CommandBridge::dispatch catches the exception and answers with an error reply.
  if (it == map.end()) throw std::logic_error("command argument not declared: " + key);
  return it->second;
}

std::string typeName(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number_float()) return "floating point number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

std::string wrongType(const std::string& command, const std::string& key, const Json& v, const char* expected) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw while the
  // error text is being built.
  std::string shown = v.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Cut by code points, so a multi-byte character is not split. The number 5 for key root of
  // detect_stability_paths ends in "invalid type: integer 5, expected a string".
  if (text::codePointCount(shown) > 60) shown = text::firstCodePoints(shown, 60) + "...";
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: invalid type: ");
  message.append(typeName(v)).append(" ").append(shown).append(", expected ").append(expected);
  return message;
}

}  // namespace

const std::string& CommandArgs::text(const std::string& key) const { return lookup(texts_, key); }
const std::vector<std::string>& CommandArgs::textList(const std::string& key) const { return lookup(lists_, key); }
std::optional<std::int64_t> CommandArgs::integerOrNull(const std::string& key) const { return lookup(ints_, key); }
const Json& CommandArgs::json(const std::string& key) const { return lookup(jsons_, key); }

std::optional<std::string> decodeCommandArgs(const std::string& command, const std::vector<ArgSpec>& specs,
                                             const Json& args, CommandArgs& out) {
  // No arguments object at all counts as an empty one; anything else that is
  // not an object cannot carry the keys.
  static const Json kEmpty = Json::object();
  const Json& object = args.is_null() ? kEmpty : args;
  if (!object.is_object()) {
    // A command without declared arguments has nothing to read, so even a string or an array is
    // accepted for it.
    if (specs.empty()) return std::nullopt;
    return "invalid args for command `" + command + "`: expected an object of arguments, got " + typeName(object);
  }

  for (const ArgSpec& spec : specs) {
    const auto it = object.find(spec.key);
    const bool present = it != object.end();
    if (spec.type == ArgType::IntegerOrNull) {
      if (!present || it->is_null()) {
        // An absent key is stored as an empty value too; otherwise integerOrNull would throw for a
        // declared key.
        out.setIntegerOrNull(spec.key, std::nullopt);
      } else if (it->is_number_integer() && !it->is_number_unsigned()) {
        out.setIntegerOrNull(spec.key, it->get<std::int64_t>());
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        // The range test above keeps this cast from wrapping: 9223372036854775807 is stored,
        // 9223372036854775808 is refused.
        out.setIntegerOrNull(spec.key, static_cast<std::int64_t>(it->get<std::uint64_t>()));
      } else {
        // Floating point numbers land here as well, so 5.0 is refused although its value is whole.
        return wrongType(command, spec.key, *it, "i64");
      }
      continue;
    }
    // Absence and null differ from here on: a null Text value is present and fails as a wrong
    // type, while a JsonValue accepts null.
    if (!present) return "command " + command + " missing required key " + spec.key;
    const Json& v = *it;
    switch (spec.type) {
      case ArgType::Text:
        if (!v.is_string()) return wrongType(command, spec.key, v, "a string");
        out.setText(spec.key, v.get<std::string>());
        break;
      case ArgType::TextList: {
        if (!v.is_array()) return wrongType(command, spec.key, v, "a sequence of strings");
        std::vector<std::string> items;
        items.reserve(v.size());
        for (const Json& item : v) {
          // The error shows the offending item, not the whole list.
          if (!item.is_string()) return wrongType(command, spec.key, item, "a string in the sequence");
          items.push_back(item.get<std::string>());
        }
        out.setTextList(spec.key, std::move(items));
        break;
      }
      case ArgType::JsonValue:
        out.setJson(spec.key, v);
        break;
      case ArgType::IntegerOrNull:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace varnook::core
