/*
 * Maps the model type, prompt style and output style enums to and from text, and picks the fixed
 * tag lists and negative prompts that go with them. A checkpoint name is turned into a model type
 * by ordered substring tests, promptStyleForModelType turns a type into a style, and
 * applyStylePrefix and styledNegativePrompt rework prompt texts for a style. The only data are
 * constants and lists built on first use, so calls may come in any order.
 */
#include "frontend/prompts/prompt_styles.h"

#include <array>
#include <QRegularExpression>

#include "base/text/unicode_text.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

struct ModelTypeEntry {
  ModelType type;
  std::string_view id;
  std::string_view label;
};

// Scanned in both directions, from value to id or label and from id to value. Ids must stay
// unique, since the first match wins, and a value without a row would read as "auto" and be parsed
// back as Auto.
constexpr std::array kModelTypeEntries{
    ModelTypeEntry{ModelType::Auto, "auto", "auto"},
    ModelTypeEntry{ModelType::Sdxl, "sdxl", "SDXL"},
    ModelTypeEntry{ModelType::Pony, "pony", "Pony"},
    ModelTypeEntry{ModelType::Illustrious, "illustrious", "Illustrious"},
    ModelTypeEntry{ModelType::Anime, "anime", "Anime"},
    ModelTypeEntry{ModelType::General, "general", "General"},
    ModelTypeEntry{ModelType::Realistic, "realistic", "Realistic"},
    ModelTypeEntry{ModelType::Sd15, "sd15", "SD 1.5"},
    ModelTypeEntry{ModelType::Unknown, "unknown", "unknown"},
    ModelTypeEntry{ModelType::Custom, "custom", "custom"},
};

struct PromptStyleEntry {
  PromptStyle style;
  std::string_view id;
  std::string_view label;
};

constexpr std::array kPromptStyleEntries{
    PromptStyleEntry{PromptStyle::Auto, "auto", "auto"},
    PromptStyleEntry{PromptStyle::Tag, "tag", "Tag"},
    PromptStyleEntry{PromptStyle::Natural, "natural", "Natural"},
    PromptStyleEntry{PromptStyle::Balanced, "balanced", "Balanced"},
    PromptStyleEntry{PromptStyle::SdxlNatural, "sdxl_natural", "SDXL natural"},
    PromptStyleEntry{PromptStyle::SdxlTag, "sdxl_tag", "SDXL tag"},
    PromptStyleEntry{PromptStyle::PonyTag, "pony_tag", "Pony tag"},
    PromptStyleEntry{PromptStyle::IllustriousTag, "illustrious_tag", "Illustrious tag"},
    PromptStyleEntry{PromptStyle::AnimeTag, "anime_tag", "Anime tag"},
    PromptStyleEntry{PromptStyle::GeneralCaption, "general_caption", "General caption"},
    PromptStyleEntry{PromptStyle::Custom, "custom", "custom"},
};

// The selector order is kept apart from the tables above, so a new enum value needs an entry in
// both; without a table row it has no id of its own.
constexpr std::array kModelTypes{ModelType::Auto,      ModelType::Sdxl, ModelType::Pony,    ModelType::Illustrious,
                                 ModelType::Anime,     ModelType::General, ModelType::Realistic, ModelType::Sd15,
                                 ModelType::Unknown,   ModelType::Custom};
constexpr std::array kPromptStyles{PromptStyle::Auto,           PromptStyle::Tag,         PromptStyle::Natural,
                                   PromptStyle::Balanced,       PromptStyle::SdxlNatural, PromptStyle::SdxlTag,
                                   PromptStyle::PonyTag,        PromptStyle::IllustriousTag, PromptStyle::AnimeTag,
                                   PromptStyle::GeneralCaption, PromptStyle::Custom};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool isAsciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "xl" with no ASCII word character on either side.
bool containsWholeWordXl(std::string_view name) {
  // The search goes on after a rejected hit because a later one may qualify: in "xlarge-xl" the
  // hit at 0 fails on the "a" behind it, while the one at 7 passes.
  for (std::size_t at = name.find("xl"); at != std::string_view::npos; at = name.find("xl", at + 1)) {
    const bool startOk = at == 0 || !isAsciiWordChar(name[at - 1]);
    const bool endOk = at + 2 >= name.size() || !isAsciiWordChar(name[at + 2]);
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

std::span<const ModelType> allModelTypes() { return kModelTypes; }
std::span<const PromptStyle> allPromptStyles() { return kPromptStyles; }

std::string_view modelTypeId(ModelType type) {
  for (const auto& entry : kModelTypeEntries) {
    if (entry.type == type) return entry.id;
  }
  return "auto";
}

std::string_view modelTypeLabel(ModelType type) {
  for (const auto& entry : kModelTypeEntries) {
    if (entry.type == type) return entry.label;
  }
  return "auto";
}

// Exact and case-sensitive: "sdxl" gives Sdxl, but its label "SDXL" gives nothing. The empty
// result lets a caller tell an unknown id from a real "auto".
std::optional<ModelType> modelTypeFromId(std::string_view id) {
  for (const auto& entry : kModelTypeEntries) {
    if (entry.id == id) return entry.type;
  }
  return std::nullopt;
}

std::string_view promptStyleId(PromptStyle style) {
  for (const auto& entry : kPromptStyleEntries) {
    if (entry.style == style) return entry.id;
  }
  return "auto";
}

std::string_view promptStyleLabel(PromptStyle style) {
  for (const auto& entry : kPromptStyleEntries) {
    if (entry.style == style) return entry.label;
  }
  return "auto";
}

std::optional<PromptStyle> promptStyleFromId(std::string_view id) {
  for (const auto& entry : kPromptStyleEntries) {
    if (entry.id == id) return entry.style;
  }
  return std::nullopt;
}

std::string_view outputStyleId(OutputStyle style) {
  switch (style) {
    case OutputStyle::Tag: return "tag";
    case OutputStyle::Natural: return "natural";
    case OutputStyle::Balanced: return "balanced";
    case OutputStyle::Auto: break;
  }
  return "auto";
}

// Built once on the first call, which C++ makes thread-safe, and kept until exit, so
// applyStylePrefix can hold a pointer to it. The lists below work the same way.
const std::vector<std::string>& ponyStylePrefix() {
  static const std::vector<std::string> tags{"score_9", "score_8_up", "score_7_up", "source_anime"};
  return tags;
}

const std::vector<std::string>& animeStylePrefix() {
  static const std::vector<std::string> tags{"masterpiece", "best quality", "anime style"};
  return tags;
}

const std::vector<std::string>& sdxlQualityTags() {
  static const std::vector<std::string> tags{"masterpiece", "best quality", "highly detailed"};
  return tags;
}

const std::vector<std::string>& generalQualityTags() {
  static const std::vector<std::string> tags{"best quality", "detailed"};
  return tags;
}

std::string_view shortPonyFallbackNegative() { return "low quality, worst quality, blurry, bad anatomy"; }

std::string_view defaultPositivePromptText() {
  return "masterpiece, best quality, ultra detailed, cinematic lighting, sharp focus, refined composition";
}

std::string_view defaultNegativePromptText() {
  return "low quality, worst quality, blurry, bad anatomy, extra fingers, watermark, text, gore, blood, mutilation";
}

const std::vector<std::string>& defaultBlocklist() {
  static const std::vector<std::string> tags{"watermark", "signature",        "username",    "text",
                                             "logo",      "artist name",      "patreon",     "twitter username",
                                             "web address", "jpeg artifacts", "lowres"};
  return tags;
}

// The first matching rule wins, so the order settles names that fit several: "pony_xl" is Pony,
// "photo_xl" is Sdxl and "realistic_1.5" is Sd15. Anime, General and Custom are never guessed.
ModelType detectModelType(std::string_view name) {
  if (text::isBlank(name)) return ModelType::Unknown;
  const std::string lower = text::toLower(name);
  if (contains(lower, "pony")) return ModelType::Pony;
  if (contains(lower, "illustrious")) return ModelType::Illustrious;
  // "dream-xl" passes the whole-word test. "dream_xl_v2" fails it, as "_" is a word character, and
  // is caught by "_xl" instead; "dreamxl" matches none of the three.
  if (contains(lower, "sdxl") || containsWholeWordXl(lower) || contains(lower, "_xl")) return ModelType::Sdxl;
  if (contains(lower, "sd15") || contains(lower, "1.5") || contains(lower, "v1-5")) return ModelType::Sd15;
  if (contains(lower, "realistic") || contains(lower, "photo") || contains(lower, "realvis")) {
    return ModelType::Realistic;
  }
  return ModelType::Unknown;
}

// Auto, Sd15, Unknown and Custom have no style of their own and give Auto, for which
// applyStylePrefix adds no prefix.
PromptStyle promptStyleForModelType(ModelType type) {
  switch (type) {
    case ModelType::Pony: return PromptStyle::PonyTag;
    case ModelType::Illustrious: return PromptStyle::IllustriousTag;
    case ModelType::Anime: return PromptStyle::AnimeTag;
    case ModelType::General:
    case ModelType::Realistic: return PromptStyle::GeneralCaption;
    case ModelType::Sdxl: return PromptStyle::SdxlTag;
    default: return PromptStyle::Auto;
  }
}

// The result is never Auto: a blank name, or one that fits no rule, becomes Unknown.
ModelType resolveModelType(ModelType setting, std::string_view checkpointName) {
  return setting == ModelType::Auto ? detectModelType(checkpointName) : setting;
}

// Puts the style's quality tags in front unless the prompt already brings its own: "cat, sky" with
// PonyTag becomes the four pony tags, then cat and sky. A second pass adds nothing, because the
// prefix then counts as the prompt's own. Styles without a branch here are only split, deduped and
// joined.
std::string applyStylePrefix(std::string_view prompt, PromptStyle style) {
  std::vector<std::string> tags = dedupePromptList(splitPromptList(prompt));
  // An empty prompt stays empty, so the prefix never becomes a prompt by itself.
  if (tags.empty()) return {};
  const std::vector<std::string>* prefix = nullptr;
  if (style == PromptStyle::PonyTag) {
    // Anchored at the start, so "score_7_up" and "Score_9" count but "high_score_9" does not. One
    // hit is enough to hold back the whole prefix.
    static const QRegularExpression score(QStringLiteral("^score_[0-9]"), QRegularExpression::CaseInsensitiveOption);
    bool hasScore = false;
    for (const auto& tag : tags) hasScore = hasScore || score.match(text::toQString(tag)).hasMatch();
    if (!hasScore) prefix = &ponyStylePrefix();
  } else if (style == PromptStyle::IllustriousTag || style == PromptStyle::AnimeTag) {
    bool hasQuality = false;
    for (const auto& tag : tags) {
      const std::string lower = text::toLower(tag);
      // A substring test, so "best quality lighting" counts as well. Either phrase also keeps
      // "anime style" from being added.
      hasQuality = hasQuality || contains(lower, "masterpiece") || contains(lower, "best quality");
    }
    if (!hasQuality) prefix = &animeStylePrefix();
  }
  if (prefix) {
    // A copy, because the prefix is a shared list. Deduping again is needed since the prompt may
    // hold a prefix tag that is no score, such as "source_anime".
    std::vector<std::string> styled = *prefix;
    styled.insert(styled.end(), tags.begin(), tags.end());
    tags = dedupePromptList(styled);
  }
  return joinPromptList(tags);
}

// The emptiness test comes after normalizing, so a text that reduces to nothing also gets the pony
// fallback. Under other styles it stays empty.
std::string styledNegativePrompt(std::string_view negative, PromptStyle style) {
  std::string normalized = normalizePromptList(negative);
  if (normalized.empty() && style == PromptStyle::PonyTag) return std::string(shortPonyFallbackNegative());
  return normalized;
}

// Type and style count equally in the first three tests, and the earlier test wins when they
// disagree: Sdxl with PonyTag gets the pony text, Realistic with SdxlTag the SDXL text. Realistic
// itself is judged by type alone.
std::string defaultNegativePrompt(ModelType type, PromptStyle style) {
  if (type == ModelType::Pony || style == PromptStyle::PonyTag) {
    return "score_4, score_3, score_2, score_1, ugly, bad anatomy, bad hands, bad feet, extra fingers, missing "
           "fingers, text, watermark, logo, signature, blurry, jpeg artifacts";
  }
  if (type == ModelType::Illustrious || type == ModelType::Anime || style == PromptStyle::IllustriousTag ||
      style == PromptStyle::AnimeTag) {
    return "low quality, worst quality, bad anatomy, bad hands, extra fingers, missing fingers, poorly drawn hands, "
           "bad face, distorted face, text, watermark, logo, signature, blurry, jpeg artifacts, cropped";
  }
  if (type == ModelType::Sdxl || style == PromptStyle::SdxlNatural || style == PromptStyle::SdxlTag) {
    return "worst quality, low quality, blurry, bad anatomy, bad hands, extra fingers, missing fingers, malformed "
           "fingers, text, watermark, logo, signature, jpeg artifacts, out of focus";
  }
  if (type == ModelType::Realistic) {
    return "low quality, worst quality, blurry, out of focus, bad anatomy, deformed hands, extra fingers, missing "
           "fingers, distorted face, watermark, text, logo, overexposed, underexposed, jpeg artifacts";
  }
  return "low quality, worst quality, blurry, bad anatomy, bad hands, extra fingers, missing fingers, text, "
         "watermark, logo, signature, cropped, jpeg artifacts";
}

const std::vector<std::string>& qualityTagsForModelType(ModelType type) {
  switch (type) {
    case ModelType::Pony: return ponyStylePrefix();
    case ModelType::Illustrious:
    case ModelType::Anime: return animeStylePrefix();
    case ModelType::Sdxl: return sdxlQualityTags();
    default: return generalQualityTags();
  }
}

// Auto and Custom fix no form and give Auto. GeneralCaption counts as natural, so a Realistic type
// passed through promptStyleForModelType ends as Natural.
OutputStyle outputStyleOf(PromptStyle style) {
  switch (style) {
    case PromptStyle::Tag:
    case PromptStyle::SdxlTag:
    case PromptStyle::PonyTag:
    case PromptStyle::IllustriousTag:
    case PromptStyle::AnimeTag: return OutputStyle::Tag;
    case PromptStyle::Natural:
    case PromptStyle::SdxlNatural:
    case PromptStyle::GeneralCaption: return OutputStyle::Natural;
    case PromptStyle::Balanced: return OutputStyle::Balanced;
    default: return OutputStyle::Auto;
  }
}

}  // namespace varnook::frontend
