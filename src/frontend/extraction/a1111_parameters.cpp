/*
 * Turns A1111 generation text into an extraction result. parseA1111Parameters cuts the text into
 * positive prompt, negative prompt and settings line, puts commas around the network tags in both
 * prompts, and has metadataPromptResult build the result from them. The settings line, if there is
 * one, then fills extractedSettings, and the lora tags found in the uncut text are added last.
 * Apart from their compiled static patterns the functions share no state, so each can be called on
 * its own.
 */
#include "frontend/extraction/a1111_parameters.h"

#include <QRegularExpression>

#include "base/text/number_text.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_warnings.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

constexpr std::string_view kNegativeMarker = "Negative prompt:";

// The views point into `text` and last no longer than the caller's buffer. A line feed takes one
// carriage return before it along, so "a\r\nb" gives "a" and "b". What follows the last feed is a
// line even when empty, so there is at least one line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    std::size_t end = feed;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = feed + 1;
  }
}

bool isSettingsLine(std::string_view line) {
  static const QRegularExpression steps(QStringLiteral("Steps:\\s*\\d+"), QRegularExpression::CaseInsensitiveOption);
  // Cheap test first: most lines of a long prompt have no colon at all.
  if (line.find(':') == std::string_view::npos) return false;
  // The pattern may match anywhere in the line but needs a digit: "steps:20" counts, "Steps: many"
  // does not.
  return steps.match(text::toQString(line)).hasMatch();
}

std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace

A1111Sections splitA1111Parameters(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  std::optional<std::size_t> negativeLine;
  std::optional<std::size_t> settingsLine;
  // The first match of each kind wins, and the scan stops once both are known. For "a
  // cat\nNegative prompt: blurry\nSteps: 20" negativeLine is 1 and settingsLine is 2, which gives
  // "a cat", "blurry" and "Steps: 20".
  for (std::size_t i = 0; i < lines.size() && !(negativeLine && settingsLine); ++i) {
    if (!negativeLine && text::startsWith(text::trim(lines[i]), kNegativeMarker)) negativeLine = i;
    if (!settingsLine && isSettingsLine(lines[i])) settingsLine = i;
  }

  A1111Sections sections;
  const std::size_t positiveEnd = negativeLine ? *negativeLine : settingsLine ? *settingsLine : lines.size();
  sections.positive = text::trim(joinLines(lines, 0, positiveEnd));
  if (negativeLine) {
    const std::size_t negativeEnd = settingsLine ? *settingsLine : lines.size();
    // A settings line at or above the negative line leaves no range to join, so the negative text
    // is then empty.
    std::string negative = negativeEnd > *negativeLine ? joinLines(lines, *negativeLine, negativeEnd) : std::string();
    // The marker was recognised on the trimmed line, so blanks may stand before it and its
    // position has to be searched for. Later markers stay in the text.
    if (const std::size_t at = negative.find(kNegativeMarker); at != std::string::npos) {
      negative.erase(at, kNegativeMarker.size());
    }
    sections.negative = text::trim(negative);
  }
  if (settingsLine) sections.settingsLine = std::string(lines[*settingsLine]);
  return sections;
}

ExtractedSettings parseA1111SettingsLine(std::string_view line) {
  static const QRegularExpression size(QStringLiteral("(\\d+)\\s*x\\s*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
  ExtractedSettings settings;
  // A model name wins over a model hash whatever their order: tools write
  // "Model: name, Model hash: abc" as well as the reverse, and a hash is no
  // checkpoint name.
  std::optional<std::string> modelName;
  std::optional<std::string> modelHash;
  std::optional<std::string> scheduler;
  std::optional<std::string> scheduleType;
  std::size_t start = 0;
  // The last piece sets comma to line.size(), so start becomes size + 1 and the loop ends. After a
  // trailing comma one empty piece remains, which is skipped for want of a colon.
  while (start <= line.size()) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    const std::string_view piece = line.substr(start, comma - start);
    start = comma + 1;
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = text::toLower(text::trim(piece.substr(0, colon)));
    // Only the first colon parts key from value; further colons belong to the value. A key that
    // comes twice overwrites what the first one set.
    const std::string value = text::trim(piece.substr(colon + 1));
    if (key == "steps") {
      settings.steps = text::readNumberText(value);
    } else if (key == "sampler") {
      settings.samplerName = value;
    } else if (key == "cfg scale") {
      settings.cfg = text::readNumberText(value);
    } else if (key == "seed") {
      settings.seed = text::readNumberText(value);
    } else if (key == "size") {
      // "512x768" gives width 512 and height 768; a value of another form leaves both as they
      // were.
      const QRegularExpressionMatch match = size.match(text::toQString(value));
      if (match.hasMatch()) {
        settings.width = text::readNumberText(text::fromQString(match.captured(1)));
        settings.height = text::readNumberText(text::fromQString(match.captured(2)));
      }
    } else if (key == "model" || key == "checkpoint") {
      modelName = value;
    } else if (key == "model hash") {
      modelHash = value;
    } else if (key == "vae") {
      settings.vae = value;
    } else if (key == "scheduler") {
      scheduler = value;
    } else if (key == "schedule type") {
      scheduleType = value;
    }
  }
  // Versions from 1.9 on write "Schedule type: Karras"; some forks write
  // "Scheduler:". The schedule type wins when both are there.
  if (scheduleType) {
    settings.scheduler = std::move(scheduleType);
  } else if (scheduler) {
    settings.scheduler = std::move(scheduler);
  }
  if (modelName) {
    settings.checkpoint = std::move(modelName);
  } else if (modelHash) {
    settings.checkpoint = std::move(modelHash);
  }
  return settings;
}

std::vector<ExtractedLora> inlineLoraTags(std::string_view text) {
  static const QRegularExpression tag(QStringLiteral("<lora:([^:>]+)(?::([0-9.]+))?>"),
                                      QRegularExpression::CaseInsensitiveOption);
  std::vector<ExtractedLora> loras;
  if (text.find('<') == std::string_view::npos) return loras;
  auto it = tag.globalMatch(text::toQString(text));
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    ExtractedLora lora;
    lora.name = text::fromQString(match.captured(1));
    // "<lora:x:0.8>" gives the name x and the strength 0.8, while "<lora:x>" leaves the strength
    // unset instead of assuming one.
    if (match.hasCaptured(2)) lora.strengthModel = text::readNumberText(text::fromQString(match.captured(2)));
    loras.push_back(std::move(lora));
  }
  return loras;
}

std::string separateNetworkTags(std::string_view text) {
  static const QRegularExpression tag(QStringLiteral("(<(?:lora|lyco|hypernet):[^<>]*>)"),
                                      QRegularExpression::CaseInsensitiveOption);
  if (text.find('<') == std::string_view::npos) return std::string(text);
  QString out = text::toQString(text);
  // "smile\n<lora:x:1> masterpiece" becomes "smile\n,<lora:x:1>, masterpiece". Adjacent tags get
  // two commas between them.
  out.replace(tag, QStringLiteral(",\\1,"));
  return text::fromQString(out);
}

ExtractionResult parseA1111Parameters(std::string_view text, std::chrono::system_clock::time_point now) {
  const A1111Sections sections = splitA1111Parameters(text);
  ExtractionResult result = metadataPromptResult("a1111_parameters", separateNetworkTags(sections.positive),
                                                 separateNetworkTags(sections.negative),
                                                 warnings::kA1111WithoutPrompt, now);
  if (sections.settingsLine) result.extractedSettings = parseA1111SettingsLine(*sections.settingsLine);
  // This has to follow the assignment above, which replaces extractedSettings as a whole and would
  // drop the list. Tags in the negative prompt count too, since the whole text is searched.
  if (auto loras = inlineLoraTags(text); !loras.empty()) result.extractedSettings.loras = std::move(loras);
  return result;
}

}  // namespace varnook::frontend
