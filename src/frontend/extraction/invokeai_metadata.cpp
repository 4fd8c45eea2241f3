/*
 * Turns InvokeAI's two JSON layouts into an ExtractionResult. Both parsers settle the positive and
 * negative prompt first, let metadataPromptResult build the result from them, then fill its
 * extractedSettings. The newer layout keeps the two prompts apart; the older one mixes them in one
 * text, which goes through legacyPromptText and splitBracketedNegative first.
 */
#include "frontend/extraction/invokeai_metadata.h"

#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {

namespace {

// A model is an object ({"model_name": ...} in 3.x, {"name": ...} later) or
// a plain name.
std::optional<std::string> modelName(const Json& model) {
  if (model.is_string()) {
    // A blank name counts as no name; any other is returned untrimmed.
    if (text::trim(model.get_ref<const std::string&>()).empty()) return std::nullopt;
    return model.get<std::string>();
  }
  if (auto name = textSetting(model, "model_name")) return name;
  return textSetting(model, "name");
}

std::optional<std::vector<ExtractedLora>> loraList(const Json& loras) {
  std::vector<ExtractedLora> out;
  for (const Json& entry : loras) {
    // "lora" wins when an entry has both members. An entry whose model yields no name is skipped
    // without losing the others.
    const Json& model = entry.contains("lora") ? jsonMember(entry, "lora") : jsonMember(entry, "model");
    auto name = modelName(model);
    if (!name) continue;
    out.push_back({std::move(*name), numberSetting(entry, "weight"), std::nullopt});
  }
  // No usable entry gives nullopt, not an empty list.
  if (out.empty()) return std::nullopt;
  return out;
}

// Joins the parts without their weights: [{"prompt": "a cat"}, {"prompt": "[dog]"}] gives "a cat,
// [dog]". The brackets must survive here, since splitBracketedNegative looks for them next.
std::string legacyPromptText(const Json& prompt) {
  if (prompt.is_string()) return prompt.get<std::string>();
  std::string joined;
  for (const Json& part : prompt) {
    const std::string text = jsonText(part, "prompt");
    if (text.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += text;
  }
  return joined;
}

}  // namespace

// One pass with a depth counter; only the outermost brackets are removed. "a [b [c] d] e" gives "a
// e" and "b [c] d". Several groups are joined with ", ", blank ones are dropped, and a "]" with no
// open bracket stays in the positive prompt.
std::pair<std::string, std::string> splitBracketedNegative(std::string_view prompt) {
  std::string positive;
  std::string negative;
  std::string current;
  int depth = 0;
  bool justClosed = false;
  for (const char c : prompt) {
    if (c == '[') {
      if (depth++ > 0) current += c;
    } else if (c == ']' && depth > 0) {
      if (--depth > 0) {
        current += c;
        continue;
      }
      if (const std::string piece = text::trim(current); !piece.empty()) {
        if (!negative.empty()) negative += ", ";
        negative += piece;
      }
      current.clear();
      justClosed = true;
      // Skips the reset at the end of the loop, which would clear the flag before the next
      // character could see it.
      continue;
    } else if (depth > 0) {
      current += c;
    } else if (!(justClosed && c == ' ' && (positive.empty() || positive.back() == ' '))) {
      // The blank after a removed group is dropped when one is already there.
      positive += c;
    }
    justClosed = false;
  }
  // An unclosed bracket: its text stays in the positive prompt.
  if (depth > 0) positive += "[" + current;
  return {text::trim(positive), negative};
}

ExtractionResult parseInvokeAiMetadata(const Json& document, std::chrono::system_clock::time_point now) {
  ExtractionResult result =
      metadataPromptResult("invokeai", jsonText(document, "positive_prompt"), jsonText(document, "negative_prompt"),
                           warnings::kInvokeAiWithoutPrompt, now);
  ExtractedSettings& settings = result.extractedSettings;
  settings.checkpoint = modelName(jsonMember(document, "model"));
  settings.vae = modelName(jsonMember(document, "vae"));
  settings.loras = loraList(jsonMember(document, "loras"));
  settings.width = numberSetting(document, "width");
  settings.height = numberSetting(document, "height");
  settings.seed = numberSetting(document, "seed");
  settings.steps = numberSetting(document, "steps");
  settings.cfg = numberSetting(document, "cfg_scale");
  settings.samplerName = textSetting(document, "scheduler");
  return result;
}

ExtractionResult parseInvokeAiLegacyMetadata(const Json& document, std::chrono::system_clock::time_point now) {
  const Json& image = jsonMember(document, "image");
  const auto [positive, negative] = splitBracketedNegative(legacyPromptText(jsonMember(image, "prompt")));
  ExtractionResult result = metadataPromptResult("invokeai", positive, negative, warnings::kInvokeAiWithoutPrompt, now);
  ExtractedSettings& settings = result.extractedSettings;
  // The model name sits at the top level here, while the other settings are members of "image".
  settings.checkpoint = textSetting(document, "model_weights");
  settings.width = numberSetting(image, "width");
  settings.height = numberSetting(image, "height");
  settings.seed = numberSetting(image, "seed");
  settings.steps = numberSetting(image, "steps");
  settings.cfg = numberSetting(image, "cfg_scale");
  settings.samplerName = textSetting(image, "sampler");
  return result;
}

}  // namespace varnook::frontend
