#include "frontend/generation/generation_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Locale-independent: the panel must read "6.5" the same on every system.
std::optional<double> parseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> parseRadixInteger(std::string_view s) {
  if (s.size() < 3 || s[0] != '0') return std::nullopt;
  int base = 0;
  switch (s[1]) {
    case 'x': case 'X': base = 16; break;
    case 'o': case 'O': base = 8; break;
    case 'b': case 'B': base = 2; break;
    default: return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto r = std::from_chars(s.data() + 2, s.data() + s.size(), value, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return static_cast<double>(value);
}

double roundHalfUp(double v) { return std::floor(v + 0.5); }

bool isPrefixChar(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

const std::vector<SizePreset>& sizePresets() {
  static const std::vector<SizePreset> presets{
      {"832 x 1216 縦長 SDXL", 832, 1216},          {"1024 x 1024 正方形 SDXL", 1024, 1024},
      {"1216 x 832 横長 SDXL", 1216, 832},          {"768 x 1344 縦長 高さ重視", 768, 1344},
      {"896 x 1152 縦長 バランス", 896, 1152},
  };
  return presets;
}

double readTypedNumber(std::string_view typed, double current) {
  const std::string t = text::trim(typed);
  if (t.empty()) return 0;
  std::optional<double> v = parseRadixInteger(t);
  if (!v) v = parseDecimal(t);
  if (!v || !std::isfinite(*v)) return current;
  return *v;
}

std::int64_t normalizeIntegerField(std::string_view typed, std::int64_t current, IntegerFieldRange range) {
  // Whole numbers are taken exactly so that a seed near 2^53 survives.
  const std::string t = text::trim(typed);
  std::int64_t exact = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), exact);
  if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) {
    return std::clamp(exact, range.min, range.max);
  }
  const double v = roundHalfUp(readTypedNumber(t, static_cast<double>(current)));
  if (v <= static_cast<double>(range.min)) return range.min;
  if (v >= static_cast<double>(range.max)) return range.max;
  return static_cast<std::int64_t>(v);
}

double normalizeCfgField(std::string_view typed, double current) {
  const double clamped = std::clamp(readTypedNumber(typed, current), 1.0, 20.0);
  return roundHalfUp(clamped * 10.0) / 10.0;
}

std::string filenamePrefixWhileTyping(std::string_view typed) {
  std::string out;
  for (const char32_t c : text::toCodePoints(typed)) out += isPrefixChar(c) ? static_cast<char>(c) : '_';
  return out;
}

std::string normalizeFilenamePrefix(std::string_view typed) {
  std::string out = text::trim(filenamePrefixWhileTyping(typed));
  return out.empty() ? std::string("Varnook") : out;
}

WorkflowSettings withTypedField(const WorkflowSettings& settings, std::string_view field, std::string_view typed) {
  WorkflowSettings s = settings;
  auto integer = [&](int& target, IntegerFieldRange range) {
    target = static_cast<int>(normalizeIntegerField(typed, target, range));
  };
  if (field == "width") integer(s.width, kWidthRange);
  else if (field == "height") integer(s.height, kHeightRange);
  else if (field == "steps") integer(s.steps, kStepsRange);
  else if (field == "batch_size") integer(s.batch_size, kBatchSizeRange);
  else if (field == "generate_count") integer(s.generate_count, kGenerateCountRange);
  else if (field == "seed") s.seed = normalizeIntegerField(typed, s.seed, kSeedRange);
  else if (field == "cfg") s.cfg = normalizeCfgField(typed, s.cfg);
  else if (field == "filename_prefix") s.filename_prefix = filenamePrefixWhileTyping(typed);
  return s;
}

}  // namespace varnook::frontend
