#pragma once

// Lenient member readers shared by the history and record formats: a member
// of the wrong type reads as absent.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace varnook::frontend::history_json {

inline std::optional<std::string> text(const Json& object, const char* key) {
  const Json& v = jsonMember(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// A finite number as a double.
inline std::optional<double> number(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d)) return d;
  }
  return std::nullopt;
}
inline std::optional<double> number(const Json& object, const char* key) { return number(jsonMember(object, key)); }

// Whole numbers (seeds, positions): integers as they are, finite fractions
// truncated, anything beyond the 64-bit range absent.
inline std::optional<std::int64_t> integer(const Json& object, const char* key) {
  const Json& v = jsonMember(object, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (const auto d = number(v); d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(*d));
  return std::nullopt;
}

inline std::optional<int> smallInteger(const Json& object, const char* key) {
  const auto v = integer(object, key);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

template <typename T>
void putOptional(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

}  // namespace varnook::frontend::history_json
