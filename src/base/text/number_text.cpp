/*
 * Reads a number from text into JSON, keeping 64-bit integers exact and falling back to a double
 * for the rest. The text is trimmed first, then its prefix selects the radix reader or the decimal
 * reader. Both must consume the whole text, so trailing characters make the result empty instead
 * of being ignored.
 */
#include "base/text/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/text/unicode_text.h"

namespace varnook::text {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 both for a character that is no digit and for one too large for the radix, such as
// "8" in octal.
int digitValue(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && v < radix ? v : -1;
}

// Runs an exact and an approximate total side by side, so that an overflow midway needs no second
// pass.
std::optional<Json> readRadixInteger(std::string_view digits, int radix) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t exact = 0;
  bool fits = true;
  double approx = 0;
  for (const char c : digits) {
    const int d = digitValue(c, radix);
    if (d < 0) return std::nullopt;
    approx = approx * radix + d;
    // Tests exact * radix + d against the 64-bit limit without computing it, since the product
    // itself could wrap. Sixteen hex "F" digits still fit; a seventeenth switches to the double.
    if (fits && exact > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                            static_cast<std::uint64_t>(radix)) {
      fits = false;
    }
    if (fits) exact = exact * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  if (fits) return Json(exact);
  if (!std::isfinite(approx)) return std::nullopt;
  return Json(approx);
}

// Sign, digits, optional fraction, optional exponent; at least one digit in
// the mantissa.
std::optional<Json> readDecimal(std::string_view literal) {
  std::size_t i = 0;
  const bool negative = !literal.empty() && literal[0] == '-';
  if (!literal.empty() && (literal[0] == '+' || literal[0] == '-')) ++i;
  // The sign is kept apart because from_chars takes no leading "+"; a minus is applied to the
  // finished value.
  const std::string_view unsigned_ = literal.substr(i);
  const std::size_t intStart = i;
  while (i < literal.size() && isDigit(literal[i])) ++i;
  const std::size_t intDigits = i - intStart;
  std::size_t fracDigits = 0;
  bool hasPoint = false;
  if (i < literal.size() && literal[i] == '.') {
    hasPoint = true;
    ++i;
    const std::size_t fracStart = i;
    while (i < literal.size() && isDigit(literal[i])) ++i;
    fracDigits = i - fracStart;
  }
  // Accepts "5." and ".5" but not a lone "." or sign.
  if (intDigits + fracDigits == 0) return std::nullopt;
  bool hasExponent = false;
  bool negativeExponent = false;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    hasExponent = true;
    ++i;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negativeExponent = literal[i++] == '-';
    const std::size_t expStart = i;
    while (i < literal.size() && isDigit(literal[i])) ++i;
    if (i == expStart) return std::nullopt;
  }
  if (i != literal.size()) return std::nullopt;

  if (!hasPoint && !hasExponent) {
    // Plain integers stay exact when they fit 64 bits (seeds often do not fit a double).
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), magnitude);
    if (ec == std::errc() && end == unsigned_.data() + unsigned_.size()) {
      if (!negative) return Json(magnitude);
      // The negative range reaches one further than the positive: -9223372036854775808 is exact,
      // while -9223372036854775809 falls through to the double.
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1u) {
        if (magnitude == 0) return Json(0);
        // Negating while unsigned avoids signed overflow for the smallest 64-bit value.
        return Json(static_cast<std::int64_t>(0 - magnitude));
      }
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), value);
  if (end != unsigned_.data() + unsigned_.size()) return std::nullopt;
  // Both directions of overflow report this same code, so the literal's own shape decides:
  // "1e-400" becomes 0, "1e400" gives nothing.
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is infinite, which is no number.
    // With a negative exponent and a mantissa below 1e300 only underflow is possible.
    if (!negativeExponent || intDigits > 300) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return Json(negative ? -value : value);
}

}  // namespace

std::optional<Json> readNumberText(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return Json(0);
  const std::string_view t = trimmed;
  // A prefix must come first, so "-0x10" goes to the decimal reader and fails at the "x". A plain
  // leading zero has no special meaning: "010" is 10.
  if (t.size() >= 2 && t[0] == '0') {
    const char p = t[1];
    if (p == 'x' || p == 'X') return readRadixInteger(t.substr(2), 16);
    if (p == 'o' || p == 'O') return readRadixInteger(t.substr(2), 8);
    if (p == 'b' || p == 'B') return readRadixInteger(t.substr(2), 2);
  }
  return readDecimal(t);
}

}  // namespace varnook::text
