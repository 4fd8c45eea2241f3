/*
 * Plans a grid of images that differ in one or two settings. The value text of each axis is parsed
 * into a list of strings, planGrid turns the combinations into cells with their own settings,
 * model library and prompts, and gridPlanProblem then puts each cell through validateWorkflow.
 * Numeric values are stored as the text that serves as label and are read back from it when
 * applied, so label and setting agree. Parsing and planning stop at the first failure and return
 * its message. The estimate functions work from a finished plan, using a measured time if there is
 * one and a rough formula otherwise.
 */
#include "frontend/generation/xy_grid.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/rounding.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"

namespace varnook::frontend {

namespace {

// The last column decides whether ValueParser treats the items as numbers and ranges or as plain
// text. The first row doubles as the fallback of gridAxisKindInfo, so the table must not be empty.
const std::vector<GridAxisKindInfo> kKinds{
    {GridAxisKind::Checkpoint, "checkpoint", "Checkpoint", false},
    {GridAxisKind::Sampler, "sampler", "Sampler", false},
    {GridAxisKind::Scheduler, "scheduler", "Scheduler", false},
    {GridAxisKind::Steps, "steps", "Steps", true},
    {GridAxisKind::Cfg, "cfg", "CFG", true},
    {GridAxisKind::Seed, "seed", "Seed", true},
    {GridAxisKind::Denoise, "denoise", "Denoise", true},
    {GridAxisKind::LoraStrength, "lora_strength", "LoRA strength", true},
    {GridAxisKind::PromptReplace, "prompt_sr", "Prompt S/R", false},
};

// The pointer refers to the static slot table; null means that no slot has this id.
const LoraSlotDefinition* loraSlotById(std::string_view id) {
  for (const LoraSlotDefinition& slot : kLoraSlots) {
    if (id == slot.id) return &slot;
  }
  return nullptr;
}

// The 1-based character position of byte `at` of `text`.
std::size_t positionOf(std::string_view text, std::size_t at) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    // In UTF-8 the bytes of the form 10xxxxxx continue a character, so only the others are
    // counted. In "あ,b" the letter b is at byte 4, but two characters precede it, which gives
    // position 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return chars + 1;
}

// Only these four ASCII characters count as space; a full-width space stays part of a text value.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The range a numeric kind's values must lie in, its name in messages and
// whether its values are whole numbers.
struct NumericRule {
  // Both ends belong to the range.
  double min;
  double max;
  bool integer;
};

NumericRule numericRule(GridAxisKind kind) {
  switch (kind) {
    case GridAxisKind::Steps:
      return {static_cast<double>(kStepsRange.min), static_cast<double>(kStepsRange.max), true};
    case GridAxisKind::Cfg:
      return {kCfgRange.min, kCfgRange.max, false};
    case GridAxisKind::Seed:
      // Starts at 0, so -1, the marker for a random seed, is not available as an axis value.
      // Values pass through double, which holds whole numbers exactly up to this limit.
      return {0, static_cast<double>(kMaxSafeInteger), true};
    case GridAxisKind::Denoise:
      return {kDenoiseRange.min, kDenoiseRange.max, false};
    case GridAxisKind::LoraStrength:
      return {kStoredLoraStrengthMin, kStoredLoraStrengthMax, false};
    // Kinds without numbers do not get here, because addNumbers is called only for numeric kinds.
    default:
      return {0, 0, false};
  }
}

// A number as a label and as it is applied: whole numbers without a point,
// others with at most three decimals.
std::string numberText(double value, bool integer) {
  // llround, not floor(v + 0.5): the sum loses the last unit near 2^53.
  if (integer) return std::to_string(std::llround(value));
  // Rounding first keeps the printed decimals to the rounding rule used here: 0.12345 becomes 123
  // thousandths and then 0.123.
  const double rounded = roundHalfUp(value * 1000.0) / 1000.0;
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rounded,
                                       std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0";
  // The fixed format has exactly three decimals, so the zeros removed are behind the point:
  // "7.500" becomes "7.5", and "20.000" becomes "20." and then "20", keeping its own zero.
  std::string out(buffer.data(), end);
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A negative zero would otherwise be shown with its sign.
  return out == "-0" ? "0" : out;
}

// Reads the items of a value text one by one: quoted or bare, split at
// commas outside quotes.
class ValueParser {
 public:
  // Keeps a view, so the text must outlive the parser. An object serves a single parse(), since
  // position and collected values are not reset.
  ValueParser(std::string_view text, GridAxisKind kind) : text_(text), kind_(kind) {}

  Result<std::vector<std::string>> parse() {
    // Checked before anything is scanned, which bounds the work for the rest of the parser.
    if (text_.size() > kMaxGridValueTextBytes) {
      return fail(0, "値が長すぎます (上限 " + std::to_string(kMaxGridValueTextBytes) + " バイト)");
    }
    if (text::isBlank(std::string(text_))) return Result<std::vector<std::string>>::failure("値を入れてください");
    while (true) {
      skipSpace();
      const std::size_t start = at_;
      if (at_ < text_.size() && text_[at_] == '"') {
        auto quoted = readQuoted();
        if (!quoted) return Result<std::vector<std::string>>::failure(quoted.error());
        // A quoted item may be empty, which a bare one may not. On a Prompt S/R axis such a value
        // deletes the search text. On a numeric axis it is refused as not being a number.
        if (auto added = add(*quoted, start); !added) return Result<std::vector<std::string>>::failure(added.error());
      } else {
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != ',' && text_[end] != '"') ++end;
        if (end < text_.size() && text_[end] == '"') return fail(end, "引用符は値の先頭に置いてください");
        std::string_view item = text_.substr(at_, end - at_);
        while (!item.empty() && isSpace(item.back())) item.remove_suffix(1);
        // Also catches a trailing comma, since a comma commits the loop to another item: "20,"
        // fails at position 4.
        if (item.empty()) return fail(start, "値が空です");
        at_ = end;
        const Status added = gridKindIsNumeric() ? addNumbers(item, start) : add(std::string(item), start);
        if (!added) return Result<std::vector<std::string>>::failure(added.error());
      }
      skipSpace();
      if (at_ >= text_.size()) break;
      if (text_[at_] != ',') return fail(at_, "値の区切りは , です");
      ++at_;
    }
    return values_;
  }

 private:
  bool gridKindIsNumeric() const { return gridAxisKindInfo(kind_).numeric; }

  // Messages give the position in characters rather than bytes, so that it is right for Japanese
  // text as well.
  Result<std::vector<std::string>> fail(std::size_t at, const std::string& what) const {
    return Result<std::vector<std::string>>::failure("位置 " + std::to_string(positionOf(text_, at)) + ": " + what);
  }
  Status failStatus(std::size_t at, const std::string& what) const {
    return Status::failure("位置 " + std::to_string(positionOf(text_, at)) + ": " + what);
  }

  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
  }

  // Expects at_ on the opening quote. On success it leaves at_ on the comma after the item or at
  // the end of the text, having skipped the spaces between.
  Result<std::string> readQuoted() {
    const std::size_t open = at_++;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c != '"') {
        out += c;
        continue;
      }
      // A doubled quote stands for one quote inside the value: "a""b" is read as a"b. A single one
      // closes the item.
      if (at_ < text_.size() && text_[at_] == '"') {
        out += '"';
        ++at_;
        continue;
      }
      skipSpace();
      if (at_ < text_.size() && text_[at_] != ',') {
        return Result<std::string>::failure("位置 " + std::to_string(positionOf(text_, at_)) +
                                            ": 閉じた引用符の後は , で区切ってください");
      }
      return out;
    }
    // Points at the opening quote, because the scan has run to the end of the text by now.
    return Result<std::string>::failure("位置 " + std::to_string(positionOf(text_, open)) +
                                        ": 閉じていない \" があります");
  }

  // Must be asked before values are appended; this keeps an axis within the limit for the whole
  // grid and stops a large range before its values are made.
  Status roomFor(std::size_t more, std::size_t at) const {
    if (values_.size() + more > static_cast<std::size_t>(kMaxGridCells)) {
      return failStatus(at, "値が多すぎます (1軸 " + std::to_string(kMaxGridCells) + " 個まで)");
    }
    return okStatus();
  }

  Status add(std::string value, std::size_t at) {
    if (gridKindIsNumeric()) {
      // A quoted number is still a number.
      return addNumbers(value, at);
    }
    if (Status room = roomFor(1, at); !room) return room;
    values_.push_back(std::move(value));
    return okStatus();
  }

  // A number: digits with an optional fraction. `pos` moves past it.
  static std::optional<double> readNumber(std::string_view item, std::size_t& pos) {
    // No sign is read, so that a minus can only mean a range. ".5" is accepted, a lone "." is not.
    // On failure `pos` may have moved, so callers keep the start for their message.
    const std::size_t start = pos;
    while (pos < item.size() && (std::isdigit(static_cast<unsigned char>(item[pos])) != 0)) ++pos;
    if (pos < item.size() && item[pos] == '.') {
      ++pos;
      while (pos < item.size() && (std::isdigit(static_cast<unsigned char>(item[pos])) != 0)) ++pos;
    }
    if (pos == start || (pos == start + 1 && item[start] == '.')) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(item.data() + start, item.data() + pos, value);
    // Requires the whole run of digits to have been consumed; a number too large for a double also
    // ends here.
    if (ec != std::errc() || end != item.data() + pos || !std::isfinite(value)) return std::nullopt;
    return value;
  }

  static void skipSpaceIn(std::string_view item, std::size_t& pos) {
    while (pos < item.size() && isSpace(item[pos])) ++pos;
  }

  Status checkValue(double value, std::size_t at) const {
    const NumericRule rule = numericRule(kind_);
    if (rule.integer && value != std::floor(value)) {
      // Printed as a decimal on purpose: as a whole number, 20.5 would appear rounded and the
      // message would make no sense.
      return failStatus(at, "整数を入れてください: " + numberText(value, false));
    }
    if (value < rule.min || value > rule.max) {
      return failStatus(at, gridAxisKindInfo(kind_).label + std::string("は ") + numberText(rule.min, rule.integer) +
                                "〜" + numberText(rule.max, rule.integer) + " の範囲です: " +
                                numberText(value, rule.integer));
    }
    return okStatus();
  }

  // One numeric item: a number or a range `a-b`, `a-b [n]`, `a-b (+s)`.
  // `at` is the item's byte offset in the whole text.
  Status addNumbers(std::string_view item, std::size_t at) {
    const NumericRule rule = numericRule(kind_);
    std::size_t pos = 0;
    // Turns an offset within the item into one within the whole text, which is what failStatus
    // expects.
    const auto where = [&](std::size_t p) { return at + p; };
    const std::optional<double> from = readNumber(item, pos);
    if (!from) return failStatus(at, "数値ではありません: " + std::string(item));
    skipSpaceIn(item, pos);
    if (pos == item.size()) {
      if (Status ok = checkValue(*from, at); !ok) return ok;
      if (Status room = roomFor(1, at); !room) return room;
      values_.push_back(numberText(*from, rule.integer));
      return okStatus();
    }
    if (item[pos] != '-') return failStatus(where(pos), "数値か範囲 (20-40 [5]) を入れてください");
    ++pos;
    skipSpaceIn(item, pos);
    const std::size_t toAt = pos;
    const std::optional<double> to = readNumber(item, pos);
    if (!to) return failStatus(where(toAt), "範囲の終わりが数値ではありません");
    // Checking the two ends is enough, because the values generated below lie between them. This
    // is done after both have been read, so a malformed range is reported before an out-of-range
    // one.
    if (Status ok = checkValue(*from, at); !ok) return ok;
    if (Status ok = checkValue(*to, where(toAt)); !ok) return ok;
    skipSpaceIn(item, pos);

    // The form with a count spaces the values evenly and includes both ends: 20-40 [5] gives 20,
    // 25, 30, 35, 40. Whole-number kinds round each value and keep duplicates, so 1-2 [5] gives 1,
    // 1, 2, 2, 2.
    if (pos < item.size() && item[pos] == '[') {
      const std::size_t countAt = pos;
      ++pos;
      skipSpaceIn(item, pos);
      const std::size_t digitsAt = pos;
      while (pos < item.size() && (std::isdigit(static_cast<unsigned char>(item[pos])) != 0)) ++pos;
      if (pos == digitsAt) return failStatus(where(digitsAt), "[ ] の中は個数です");
      // Read at most a few digits: a count past the limit is refused as such.
      const std::string_view digits = item.substr(digitsAt, pos - digitsAt);
      // std::stoul throws on a number it cannot hold; with at most six digits that cannot happen.
      const std::size_t count = digits.size() > 6 ? std::size_t{1000000} : std::stoul(std::string(digits));
      skipSpaceIn(item, pos);
      if (pos >= item.size() || item[pos] != ']') return failStatus(where(countAt), "閉じていない [ があります");
      ++pos;
      if (Status rest = nothingAfter(item, pos, at); !rest) return rest;
      // The formula below divides by count - 1, which would be zero for a single value.
      if (count < 2) return failStatus(where(digitsAt), "範囲の個数は 2 以上です");
      if (Status room = roomFor(count, where(countAt)); !room) return room;
      for (std::size_t i = 0; i < count; ++i) {
        const double v = *from + (*to - *from) * static_cast<double>(i) / static_cast<double>(count - 1);
        values_.push_back(numberText(v, rule.integer));
      }
      return okStatus();
    }

    // Without an increment the step is 1 towards the end: 3-1 gives 3, 2, 1. For decimals this is
    // coarse, as 0-1 gives just 0 and 1.
    double step = *to >= *from ? 1.0 : -1.0;
    // Where errors about the increment point; without brackets it stays at the end of the range.
    std::size_t stepAt = pos;
    if (pos < item.size() && item[pos] == '(') {
      ++pos;
      skipSpaceIn(item, pos);
      stepAt = pos;
      if (pos >= item.size() || (item[pos] != '+' && item[pos] != '-')) {
        return failStatus(where(stepAt), "( ) の中は増分です: (+5) か (-5)");
      }
      const bool down = item[pos] == '-';
      ++pos;
      skipSpaceIn(item, pos);
      const std::optional<double> size = readNumber(item, pos);
      if (!size) return failStatus(where(stepAt), "増分が数値ではありません");
      skipSpaceIn(item, pos);
      if (pos >= item.size() || item[pos] != ')') return failStatus(where(stepAt), "閉じていない ( があります");
      ++pos;
      // A zero step would be a divisor further down.
      if (*size <= 0) return failStatus(where(stepAt), "増分は 0 より大きくしてください");
      if (rule.integer && *size != std::floor(*size)) return failStatus(where(stepAt), "増分は整数です");
      step = down ? -*size : *size;
      // The count below is taken from absolute values, so a step of the wrong sign would walk away
      // from the end and out of the checked range. With equal ends either sign will do, as only
      // one value results.
      if ((*to > *from && step < 0) || (*to < *from && step > 0)) {
        return failStatus(where(stepAt), "増分の向きが範囲と逆です");
      }
    } else if (pos < item.size()) {
      return failStatus(where(pos), "範囲の後は [個数] か (+増分) です");
    }
    if (Status rest = nothingAfter(item, pos, at); !rest) return rest;
    // The count first, in floating point: a range of a million steps is
    // refused without making one value.
    const double span = std::abs(*to - *from);
    // The small addition makes up for binary fractions: 0.7 / 0.1 comes out just below 7, and
    // 0-0.7 (+0.1) would lose its last value. An end that the step does not hit is not added:
    // 20-33 (+5) has 2 whole steps and gives 20, 25, 30.
    const double steps = std::floor(span / std::abs(step) + 1e-6);
    if (steps + 1 > static_cast<double>(kMaxGridCells)) {
      return failStatus(where(stepAt), "値が多すぎます (1軸 " + std::to_string(kMaxGridCells) + " 個まで)");
    }
    // The comparison above has bounded `steps`, so the conversion to an integer cannot overflow.
    const auto count = static_cast<std::size_t>(steps) + 1;
    if (Status room = roomFor(count, at); !room) return room;
    // Multiplying from the start, rather than adding the step repeatedly, keeps rounding errors
    // from building up.
    for (std::size_t i = 0; i < count; ++i) values_.push_back(numberText(*from + step * static_cast<double>(i), rule.integer));
    return okStatus();
  }

  Status nothingAfter(std::string_view item, std::size_t pos, std::size_t at) const {
    skipSpaceIn(item, pos);
    if (pos < item.size()) return failStatus(at + pos, "余分な文字があります: " + std::string(item.substr(pos)));
    return okStatus();
  }

  std::string_view text_;
  GridAxisKind kind_;
  // Byte offset of the next unread character; it only moves forward.
  std::size_t at_ = 0;
  std::vector<std::string> values_;
};

std::string axisName(const char* which, const GridAxis& axis) { return std::string(which) + " (" + axis.label() + ")"; }

// Reads back what numberText wrote. Like to_chars, from_chars ignores the locale, so the decimal
// point is understood everywhere.
double numberOf(const std::string& value) {
  double out = 0;
  std::from_chars(value.data(), value.data() + value.size(), out);
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty search text is found at every position, so the loop below would not end.
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text; otherwise replacing "cat" with "cats" would find its own
    // result again without end.
    at += to.size();
  }
  return text;
}

// One axis's value applied to a cell.
void apply(const GridAxis& axis, const std::string& value, GridCell& cell) {
  switch (axis.kind) {
    case GridAxisKind::Checkpoint: {
      // The library is stored as JSON, so a change goes through the typed form and back.
      ModelLibrary models = ModelLibrary::fromJson(cell.modelLibrary);
      models.selectedCheckpoint = value;
      cell.modelLibrary = models.toJson();
      break;
    }
    case GridAxisKind::Sampler:
      cell.settings.sampler_name = value;
      break;
    case GridAxisKind::Scheduler:
      cell.settings.scheduler = value;
      break;
    case GridAxisKind::Steps:
      cell.settings.steps = static_cast<int>(numberOf(value));
      break;
    case GridAxisKind::Cfg:
      cell.settings.cfg = numberOf(value);
      break;
    case GridAxisKind::Seed:
      // Exact, because the parser limits seeds to what a double can hold without loss.
      cell.settings.seed = static_cast<std::int64_t>(numberOf(value));
      break;
    case GridAxisKind::Denoise:
      cell.settings.denoise = numberOf(value);
      break;
    case GridAxisKind::LoraStrength: {
      ModelLibrary models = ModelLibrary::fromJson(cell.modelLibrary);
      // An unknown slot leaves the strengths as they are; planGrid has already refused such an
      // axis through axisFits.
      if (const LoraSlotDefinition* slot = loraSlotById(axis.loraSlot)) models.lora(*slot).strength = numberOf(value);
      cell.modelLibrary = models.toJson();
      break;
    }
    case GridAxisKind::PromptReplace: {
      // The first value is the text to search for and also a value of its own. With cat, dog, fox
      // the first cell keeps "cat", the others get "dog" and "fox" in its place. front() is valid
      // since a parsed axis has at least one value.
      const std::string& search = axis.values.front();
      cell.positivePrompt = replaceAll(cell.positivePrompt, search, value);
      cell.negativePrompt = replaceAll(cell.negativePrompt, search, value);
      break;
    }
  }
}

// What an axis needs of the settings it is applied to.
Status axisFits(const char* which, const GridAxis& axis, const GridBase& base) {
  if (axis.kind == GridAxisKind::PromptReplace) {
    const std::string& search = axis.values.front();
    if (search.empty()) return Status::failure(axisName(which, axis) + ": 最初の値 (検索する文字) が空です");
    // One of the two prompts is enough. If neither contains the text, the replacement would change
    // nothing and the cells along this axis would be alike.
    if (base.positivePrompt.find(search) == std::string::npos && base.negativePrompt.find(search) == std::string::npos) {
      return Status::failure(axisName(which, axis) + ": 「" + search + "」はどちらのプロンプトにもありません");
    }
  }
  if (axis.kind == GridAxisKind::LoraStrength) {
    const LoraSlotDefinition* slot = loraSlotById(axis.loraSlot);
    // Must come before the next test, which dereferences the slot.
    if (slot == nullptr) return Status::failure(axisName(which, axis) + ": LoRAは detail か character です");
    if (!ModelLibrary::fromJson(base.modelLibrary).lora(*slot).active()) {
      return Status::failure(axisName(which, axis) + ": " + slot->label + " が有効ではありません");
    }
  }
  return okStatus();
}

Result<GridAxis> parseNamed(const char* which, const GridAxisInput& input) {
  Result<GridAxis> axis = parseGridAxis(input);
  if (!axis) {
    // A failed parse yields no axis, so a temporary one with kind and slot is built just to get
    // the label for the message.
    GridAxis named;
    named.kind = input.kind;
    named.loraSlot = input.loraSlot;
    return Result<GridAxis>::failure(axisName(which, named) + ": " + axis.error());
  }
  return axis;
}

// Both axes and the cell count, refused past the limit.
struct ParsedAxes {
  GridAxis x;
  std::optional<GridAxis> y;
  int cells = 0;
};

Result<ParsedAxes> parseAxes(const GridRequest& request) {
  Result<GridAxis> x = parseNamed("X軸", request.x);
  if (!x) return Result<ParsedAxes>::failure(x.error());
  ParsedAxes out{*x, std::nullopt, static_cast<int>(x->values.size())};
  if (request.y) {
    Result<GridAxis> y = parseNamed("Y軸", *request.y);
    if (!y) return Result<ParsedAxes>::failure(y.error());
    out.y = *y;
    // Each axis is within the limit by now, but the product may still exceed it, hence the test
    // that follows.
    out.cells *= static_cast<int>(y->values.size());
  }
  if (out.cells > kMaxGridCells) {
    return Result<ParsedAxes>::failure("セルが多すぎます: " + std::to_string(out.cells) + " セル (上限 " +
                                       std::to_string(kMaxGridCells) + ")");
  }
  return out;
}

// Seconds per step of a 1-megapixel image, when nothing was measured yet: a
// mid-range GPU's figure, enough for "minutes or hours".
constexpr double kAssumedSecondsPerMegapixelStep = 0.12;
// What a job costs besides the sampling (load, decode, fetch, save).
constexpr double kAssumedSecondsPerJob = 2.0;

std::optional<double> isoSeconds(const std::string& iso) {
  // Tries the format with milliseconds first, then the plain one. An empty or malformed time gives
  // nullopt, which lastSecondsPerImage skips.
  QDateTime t = QDateTime::fromString(text::toQString(iso), Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text::toQString(iso), Qt::ISODate);
  if (!t.isValid()) return std::nullopt;
  return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

std::string durationText(double seconds) {
  // Rounds up and shows at least one second. 125 seconds give 2 minutes 5 seconds, and 120 give 2
  // minutes alone. From an hour on the seconds are dropped: 3725 becomes 1 hour 2 minutes.
  const auto total = static_cast<std::int64_t>(std::ceil(std::max(seconds, 1.0)));
  const std::int64_t h = total / 3600;
  const std::int64_t m = total % 3600 / 60;
  const std::int64_t s = total % 60;
  if (h > 0) return std::to_string(h) + "時間" + std::to_string(m) + "分";
  if (m > 0) return std::to_string(m) + "分" + (s > 0 ? std::to_string(s) + "秒" : "");
  return std::to_string(s) + "秒";
}

}  // namespace

const std::vector<GridAxisKindInfo>& gridAxisKinds() { return kKinds; }

const GridAxisKindInfo& gridAxisKindInfo(GridAxisKind kind) {
  for (const GridAxisKindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds.front();
}

std::optional<GridAxisKind> parseGridAxisKind(std::string_view id) {
  for (const GridAxisKindInfo& info : kKinds) {
    if (id == info.id) return info.kind;
  }
  return std::nullopt;
}

std::string GridAxis::label() const {
  if (kind == GridAxisKind::LoraStrength) {
    const LoraSlotDefinition* slot = loraSlotById(loraSlot);
    return std::string(slot ? slot->label : "LoRA") + " strength";
  }
  return gridAxisKindInfo(kind).label;
}

Result<GridAxis> parseGridAxis(const GridAxisInput& input) {
  Result<std::vector<std::string>> values = ValueParser(input.values, input.kind).parse();
  if (!values) return Result<GridAxis>::failure(values.error());
  GridAxis axis;
  axis.kind = input.kind;
  // The slot is kept only for the kind that uses it, so a leftover choice from the input does not
  // travel with other axes.
  axis.loraSlot = input.kind == GridAxisKind::LoraStrength ? input.loraSlot : std::string();
  axis.values = std::move(values).value();
  return axis;
}

// Looks at the value texts only. A request can have a count here and still be refused by planGrid,
// which also compares the axes with the base settings.
Result<int> gridCellCount(const GridRequest& request) {
  Result<ParsedAxes> axes = parseAxes(request);
  if (!axes) return Result<int>::failure(axes.error());
  return axes->cells;
}

Result<GridPlan> planGrid(const GridRequest& request, const GridBase& base, std::int64_t seed) {
  Result<ParsedAxes> axes = parseAxes(request);
  if (!axes) return Result<GridPlan>::failure(axes.error());
  if (Status fits = axisFits("X軸", axes->x, base); !fits) return Result<GridPlan>::failure(fits.error());
  if (axes->y) {
    if (Status fits = axisFits("Y軸", *axes->y, base); !fits) return Result<GridPlan>::failure(fits.error());
  }
  GridPlan plan;
  plan.x = axes->x;
  plan.y = axes->y;
  plan.columns = static_cast<int>(plan.x.values.size());
  plan.rows = plan.y ? static_cast<int>(plan.y->values.size()) : 1;
  // One seed for the whole grid, so that cells differ only by their axis values. A fixed seed in
  // the base settings wins; `seed` is used if the base has a negative one, that is, a random seed.
  plan.seed = base.settings.seed >= 0 ? base.settings.seed : seed;
  plan.cells.reserve(static_cast<std::size_t>(axes->cells));
  // Rows are the outer loop, so a cell's index is row * columns + column: with 3 columns, column 2
  // of row 1 is cell 5.
  for (int row = 0; row < plan.rows; ++row) {
    for (int column = 0; column < plan.columns; ++column) {
      GridCell cell;
      cell.column = column;
      cell.row = row;
      cell.settings = base.settings;
      // Set before the axes are applied, so that a Seed axis can overwrite it.
      cell.settings.seed = plan.seed;
      cell.settings.fixed_seed = true;
      cell.settings.generate_count = 1;
      cell.modelLibrary = base.modelLibrary;
      cell.positivePrompt = base.positivePrompt;
      cell.negativePrompt = base.negativePrompt;
      cell.xValue = plan.x.values[static_cast<std::size_t>(column)];
      apply(plan.x, cell.xValue, cell);
      if (plan.y) {
        cell.yValue = plan.y->values[static_cast<std::size_t>(row)];
        // Y works on what X has left behind. With two Prompt S/R axes, Y therefore also replaces
        // text that X has just inserted, and where both set the same field, Y wins.
        apply(*plan.y, cell.yValue, cell);
      }
      plan.cells.push_back(std::move(cell));
    }
  }
  return plan;
}

std::optional<std::string> gridPlanProblem(const GridPlan& plan, const WorkflowValidationInput& base,
                                           const SamplerSchedulerOptions& samplers) {
  const auto offered = [&](const GridAxis& axis, const char* which) -> std::optional<std::string> {
    // Other kinds are left to the validation per cell; sampler and scheduler are compared here
    // because validateGeneral does not look at their names.
    if (axis.kind != GridAxisKind::Sampler && axis.kind != GridAxisKind::Scheduler) return std::nullopt;
    const bool sampler = axis.kind == GridAxisKind::Sampler;
    const std::vector<std::string>& fromComfy = sampler ? samplers.samplerOptions : samplers.schedulerOptions;
    // Falls back to the built-in names while ComfyUI has supplied none, so a grid can be checked
    // without its lists.
    const std::vector<std::string>& names =
        !fromComfy.empty() ? fromComfy : sampler ? defaultSamplerNames() : defaultSchedulerNames();
    for (const std::string& value : axis.values) {
      if (std::find(names.begin(), names.end(), value) == names.end()) {
        return axisName(which, axis) + ": 「" + value + "」はComfyUIの候補にありません";
      }
    }
    return std::nullopt;
  };
  if (auto problem = offered(plan.x, "X軸")) return problem;
  if (plan.y) {
    if (auto problem = offered(*plan.y, "Y軸")) return problem;
  }
  for (const GridCell& cell : plan.cells) {
    // Starts from a copy of the base, so mode, nodes, add-ons and picture are the same for each
    // cell and only the four fields below vary.
    WorkflowValidationInput in = base;
    in.settings = cell.settings;
    in.modelLibrary = cell.modelLibrary;
    in.positivePrompt = cell.positivePrompt;
    in.negativePrompt = cell.negativePrompt;
    const WorkflowValidation v = validateWorkflow(in);
    // Warnings do not stop a grid. The first cell with an error ends the search, and only its
    // first error is reported, with column and row counted from 1.
    if (v.errors.empty()) continue;
    std::string where = "セル " + std::to_string(cell.column + 1) + "," + std::to_string(cell.row + 1) + " (" +
                        plan.x.label() + " " + cell.xValue;
    if (plan.y) where += " / " + plan.y->label() + " " + cell.yValue;
    return where + "): " + v.errors.front();
  }
  return std::nullopt;
}

GridEstimate estimateGrid(const GridPlan& plan, std::optional<double> secondsPerImage) {
  GridEstimate out;
  // A measured time of zero or less counts as no measurement.
  if (secondsPerImage && *secondsPerImage > 0) {
    out.measured = true;
    out.seconds = *secondsPerImage * static_cast<double>(plan.cells.size());
    return out;
  }
  for (const GridCell& cell : plan.cells) {
    // A cell of 1024 x 1024 is about 1.05 megapixels; with 20 steps and a batch of 1 that makes 2
    // + 20 * 1.05 * 0.12, about 4.5 seconds. The cast comes first so that the product is not
    // formed in int.
    const double megapixels = static_cast<double>(cell.settings.width) * cell.settings.height / 1'000'000.0;
    out.seconds += kAssumedSecondsPerJob + cell.settings.steps * megapixels * kAssumedSecondsPerMegapixelStep *
                                               std::clamp(cell.settings.batch_size, 1, 4);
  }
  return out;
}

std::optional<GridEstimate> estimateGrid(const GridRequest& request, const GridBase& base,
                                         std::optional<double> secondsPerImage) {
  // The seed has no influence on the time, so any value will do here. A request that cannot be
  // planned has no estimate.
  Result<GridPlan> plan = planGrid(request, base, 0);
  if (!plan) return std::nullopt;
  return estimateGrid(*plan, secondsPerImage);
}

std::optional<double> lastSecondsPerImage(const std::vector<HistoryEntry>& recent) {
  for (const HistoryEntry& entry : recent) {
    const std::optional<double> start = isoSeconds(entry.submittedAt);
    const std::optional<double> end = isoSeconds(entry.completedAt);
    // The first entry with two readable times and a positive difference is used, so the caller's
    // order decides which one counts as the latest.
    if (start && end && *end > *start) return *end - *start;
  }
  return std::nullopt;
}

std::string gridEstimateText(int cells, const GridEstimate& estimate) {
  std::string out = std::to_string(cells) + "セル · 約" + durationText(estimate.seconds);
  // Divides the total back into the time for one image; the test on `cells` prevents a division by
  // zero. 12 cells and 96 seconds show a total of 1 minute 36 seconds and 8 seconds per image.
  if (estimate.measured && cells > 0) {
    out += " (直近1枚 " + numberText(estimate.seconds / cells, false) + "秒)";
  } else {
    out += " (Stepsからの目安)";
  }
  return out;
}

}  // namespace varnook::frontend
