/*
 * Recognises a JSON document written by Fooocus and turns it into an extraction result. Callers
 * are expected to ask the check first, because the parser does not repeat it. The parser builds
 * the result from the two prompts, then fills its settings member by member. A member that is
 * missing or of the wrong type leaves its setting unset instead of failing the whole document.
 */
#include "base/text/number_text.h"
#include "frontend/extraction/fooocus_parameters.h"

#include <QRegularExpression>

#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {

namespace {

// "(768, 1280)" as Fooocus writes it, or a [width, height] list.
void readResolution(const Json& value, ExtractedSettings& settings) {
  // A list of any other length sets neither side.
  if (value.is_array() && value.size() == 2) {
    settings.width = readSettingNumber(value[0]);
    settings.height = readSettingNumber(value[1]);
    return;
  }
  if (!value.is_string()) return;
  // Takes the first two digit runs with something else between them: "(768, 1280)" gives width 768
  // and height 1280. Without a match both stay unset.
  static const QRegularExpression pair(QStringLiteral("(\\d+)\\D+(\\d+)"));
  const QRegularExpressionMatch match = pair.match(text::toQString(value.get_ref<const std::string&>()));
  if (!match.hasMatch()) return;
  settings.width = text::readNumberText(text::fromQString(match.captured(1)));
  settings.height = text::readNumberText(text::fromQString(match.captured(2)));
}

}  // namespace

bool isFooocusParameters(const Json& document, const TextChunkMap& keywords) {
  if (!document.is_object()) return false;
  // The keyword alone is enough, whatever members the object has.
  if (keywords.find("fooocus_scheme")) return true;
  if (document.contains("metadata_scheme") || document.contains("fooocus_scheme")) return true;
  return jsonText(document, "version").starts_with("Fooocus");
}

ExtractionResult parseFooocusParameters(const Json& document, std::chrono::system_clock::time_point now) {
  ExtractionResult result = metadataPromptResult("fooocus", jsonText(document, "prompt"),
                                                 jsonText(document, "negative_prompt"),
                                                 warnings::kFooocusWithoutPrompt, now);
  ExtractedSettings& settings = result.extractedSettings;
  settings.checkpoint = textSetting(document, "base_model");
  settings.seed = numberSetting(document, "seed");
  settings.steps = numberSetting(document, "steps");
  settings.cfg = numberSetting(document, "guidance_scale");
  settings.samplerName = textSetting(document, "sampler");
  settings.scheduler = textSetting(document, "scheduler");
  readResolution(jsonMember(document, "resolution"), settings);
  std::vector<ExtractedLora> loras;
  for (const Json& lora : jsonMember(document, "loras")) {
    // A bad entry is skipped alone: [["a", 0.8], ["", 1], "b"] keeps just "a".
    if (!lora.is_array() || lora.empty() || !lora[0].is_string() || lora[0].get_ref<const std::string&>().empty()) {
      continue;
    }
    loras.push_back({lora[0].get<std::string>(), lora.size() > 1 ? readSettingNumber(lora[1]) : std::nullopt,
                     std::nullopt});
  }
  // With no usable entry the setting stays unset rather than becoming an empty list.
  if (!loras.empty()) settings.loras = std::move(loras);
  return result;
}

}  // namespace varnook::frontend
