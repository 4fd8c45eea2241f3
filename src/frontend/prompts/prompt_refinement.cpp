/*
 * Builds a positive and a negative prompt from tags, a caption and an existing prompt.
 * refinePrompt cleans the candidate tags, drops those that are not plain or are blocked, sorts the
 * rest into categories by keyword and puts the model type's quality tags in front. The output
 * style then decides whether the ordered tags become a list, a sentence or a sentence followed by
 * a list. The result keeps the intermediate lists too, and toJson writes them out with the
 * prompts.
 */
#include "frontend/prompts/prompt_refinement.h"

#include <unordered_set>

#include "base/text/unicode_text.h"
#include "frontend/services/clock.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

// The order in which toJson visits the categories and allTagCategories hands them out. A new
// category has to be added here as well, or its tags are missing from both.
constexpr std::array kCategories{TagCategory::Quality,        TagCategory::Subject,  TagCategory::CharacterFeatures,
                                 TagCategory::Hair,           TagCategory::FaceExpression, TagCategory::Outfit,
                                 TagCategory::PoseComposition, TagCategory::Background, TagCategory::Lighting,
                                 TagCategory::Style,          TagCategory::Other};

// A category and the pieces of text, in lower case, that put a tag into it.
struct CategoryRule {
  TagCategory category;
  std::vector<std::string_view> needles;
};

// The order of the rules matters, since classifyTag takes the first match. Needles must be written
// in lower case, because only the tag is lowered before the search. The table is built once, on
// first use.
const std::vector<CategoryRule>& categoryRules() {
  static const std::vector<CategoryRule> rules{
      {TagCategory::Quality, {"masterpiece", "best quality", "high quality", "absurdres", "detailed", "ultra"}},
      {TagCategory::Subject,
       {"girl", "boy", "woman", "man", "person", "solo", "1girl", "1boy", "child", "adult", "female", "male"}},
      {TagCategory::CharacterFeatures,
       {"eyes", "skin", "body", "breast", "ears", "tail", "horn", "wings", "fang", "freckles"}},
      {TagCategory::Hair,
       {"hair", "bangs", "ponytail", "twintails", "braid", "blonde", "brunette", "black hair", "white hair",
        "long hair", "short hair"}},
      {TagCategory::FaceExpression,
       {"smile", "cry", "angry", "blush", "expression", "open mouth", "closed mouth", "looking", "laugh"}},
      {TagCategory::Outfit,
       {"dress", "shirt", "skirt", "jacket", "coat", "uniform", "kimono", "swimsuit", "hat", "shoes", "boots",
        "gloves", "ribbon", "outfit"}},
      {TagCategory::PoseComposition,
       {"standing", "sitting", "lying", "pose", "view", "close-up", "cowboy shot", "upper body", "full body", "from"}},
      {TagCategory::Background,
       {"background", "room", "street", "city", "forest", "sky", "cloud", "sea", "beach", "indoors", "outdoors",
        "building"}},
      {TagCategory::Lighting, {"light", "lighting", "shadow", "sun", "moon", "glow", "backlight", "rim light", "cinematic"}},
      {TagCategory::Style,
       {"anime", "manga", "painting", "illustration", "realistic", "photo", "sketch", "style", "render", "toon"}},
  };
  return rules;
}

// Separators that cleanTag removes at the ends of a tag only; the hyphen inside "close-up" stays.
bool isStripped(char32_t cp) { return cp == '-' || cp == ':' || cp == ';' || cp == ',' || cp == '.'; }

// Letters, digits, "_", white space and ' ( ) + . - only.
bool isPlainTag(std::string_view tag) {
  if (tag.empty()) return false;
  for (const char32_t cp : text::toCodePoints(tag)) {
    const bool ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' ||
                    cp == '\'' || cp == '(' || cp == ')' || cp == '+' || cp == '.' || cp == '-' ||
                    text::isUnicodeWhiteSpace(cp);
    // One character outside the set rejects the whole tag. The colon is not in it, so a weighted
    // tag such as "(fox:1.2)" is dropped, as is one with letters beyond ASCII.
    if (!ok) return false;
  }
  return true;
}

// Keeps the first of entries with equal lower-case forms; empty entries go.
std::vector<std::string> dedupeNonEmpty(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    if (item.empty()) continue;
    if (seen.insert(text::toLower(item)).second) kept.push_back(item);
  }
  return kept;
}

// The model types whose prompts naturalSentence writes as a tag list instead of an English
// sentence.
bool isAnimeLike(ModelType type) {
  return type == ModelType::Pony || type == ModelType::Illustrious || type == ModelType::Anime;
}

}  // namespace

std::string_view tagCategoryId(TagCategory category) {
  switch (category) {
    case TagCategory::Quality: return "quality";
    case TagCategory::Subject: return "subject";
    case TagCategory::CharacterFeatures: return "character_features";
    case TagCategory::Hair: return "hair";
    case TagCategory::FaceExpression: return "face_expression";
    case TagCategory::Outfit: return "outfit";
    case TagCategory::PoseComposition: return "pose_composition";
    case TagCategory::Background: return "background";
    case TagCategory::Lighting: return "lighting";
    case TagCategory::Style: return "style";
    case TagCategory::Other: break;
  }
  return "other";
}

std::span<const TagCategory> allTagCategories() { return kCategories; }

// Drops braces and square brackets, turns each run of white space into one blank and then strips
// separators from both ends: "{{long   hair}}," becomes "long hair". The result can be empty,
// which isPlainTag turns away and dedupeNonEmpty skips.
std::string cleanTag(std::string_view tag) {
  std::u32string collapsed;
  bool inSpace = false;
  for (const char32_t cp : text::toCodePoints(tag)) {
    if (cp == '{' || cp == '}' || cp == '[' || cp == ']') continue;
    if (text::isUnicodeWhiteSpace(cp)) {
      inSpace = true;
      continue;
    }
    // The blank is written only when another character follows it, so white space at the start or
    // the end leaves none behind.
    if (inSpace && !collapsed.empty()) collapsed.push_back(' ');
    inSpace = false;
    collapsed.push_back(cp);
  }
  // Leading and trailing white space is gone already; now the separators
  // (a blank they leave behind stays, as the rule says nothing more).
  std::size_t begin = 0;
  std::size_t end = collapsed.size();
  while (begin < end && isStripped(collapsed[begin])) ++begin;
  while (end > begin && isStripped(collapsed[end - 1])) --end;
  return text::fromCodePoints(std::u32string_view(collapsed).substr(begin, end - begin));
}

// Looks for the needles anywhere in the tag, not as whole words. The first rule that matches wins:
// "looking at viewer" contains both "looking" and "view" and goes to FaceExpression, whose rule
// comes before PoseComposition. A tag without a match is Other.
TagCategory classifyTag(std::string_view tag) {
  const std::string lower = text::toLower(tag);
  for (const auto& rule : categoryRules()) {
    for (const std::string_view needle : rule.needles) {
      if (lower.find(needle) != std::string::npos) return rule.category;
    }
  }
  return TagCategory::Other;
}

// A caption that is not blank takes precedence over the tags, which only stand in for it. With
// neither there is no sentence at all, not even the quality words.
std::string naturalSentence(const std::vector<std::string>& tags, std::string_view caption, ModelType type) {
  std::string body = text::trim(caption);
  if (body.empty()) body = joinPromptList(tags);
  if (body.empty()) return {};
  // Normalizing removes quality tags that the body already repeats, as happens when it was joined
  // from a list that starts with them.
  if (isAnimeLike(type)) return normalizePromptList(joinPromptList(qualityTagsForModelType(type)) + ", " + body);
  return "High quality detailed image of " + body + ".";
}

// `now` is passed in and used only for createdAt, so the prompts depend on the input alone.
RefinementResult refinePrompt(const RefinementInput& input, std::chrono::system_clock::time_point now) {
  RefinementResult result;
  result.source = input.source;
  result.modelType = input.modelType;
  result.promptStyle = input.promptStyle;
  result.rawCaption = input.caption;
  result.createdAt = isoUtcMillis(now);

  // 1. Effective blocklist.
  std::vector<std::string> blockEntries;
  for (const auto& entry : defaultBlocklist()) blockEntries.push_back(cleanTag(entry));
  for (const auto& entry : input.blocklist) blockEntries.push_back(cleanTag(entry));
  // The default entries come first, so where an added entry differs only in case the default's
  // spelling is kept.
  result.blocklist = dedupeNonEmpty(blockEntries);
  std::unordered_set<std::string> blocked;
  // Entries went through cleanTag just as the candidates do, and both sides are compared in lower
  // case. The whole tag must match: blocking "hat" leaves "red hat" alone.
  for (const auto& entry : result.blocklist) blocked.insert(text::toLower(entry));

  // 2–3. Candidate tags: the given tags, then the pieces of the positive prompt.
  std::vector<std::string> candidates;
  for (const auto& tag : input.tags) {
    std::string cleaned = cleanTag(tag);
    if (isPlainTag(cleaned)) candidates.push_back(std::move(cleaned));
  }
  const std::string_view positive = input.positivePrompt;
  std::size_t start = 0;
  while (start <= positive.size()) {
    // Line breaks separate pieces here as commas do, unlike in splitPromptList, where a line break
    // inside a piece stays.
    const std::size_t stop = positive.find_first_of(",\n", start);
    const std::size_t end = stop == std::string_view::npos ? positive.size() : stop;
    std::string piece = text::trim(positive.substr(start, end - start));
    // Underscores become blanks, so that "long_hair" in the prompt equals a given tag "long hair"
    // and is dropped as its repeat.
    for (char& c : piece) {
      if (c == '_') c = ' ';
    }
    if (!piece.empty()) {
      std::string cleaned = cleanTag(piece);
      if (isPlainTag(cleaned)) candidates.push_back(std::move(cleaned));
    }
    start = end + 1;
  }
  // The given tags were added first, so their spelling survives when the prompt repeats them.
  result.rawTags = dedupeNonEmpty(candidates);

  // 4–5. Blocklist, then categories.
  for (const auto& tag : result.rawTags) {
    if (blocked.count(text::toLower(tag))) {
      result.removedTags.push_back(tag);
      continue;
    }
    // The enumerator's value is the index into the categories, so each list keeps the order of
    // rawTags.
    result.categories[static_cast<std::size_t>(classifyTag(tag))].push_back(tag);
  }

  // 6. Quality tags of the model type first, then the categories in order.
  std::vector<std::string> ordered = qualityTagsForModelType(input.modelType);
  for (const auto& tags : result.categories) ordered.insert(ordered.end(), tags.begin(), tags.end());
  // A quality tag may also have come in as a candidate; the copy at the front stays and the later
  // one goes.
  ordered = dedupeNonEmpty(ordered);

  // 7. Output style.
  OutputStyle style = outputStyleOf(input.promptStyle);
  // Auto becomes Balanced when the source is "metadata" or there is a caption to build a sentence
  // on, otherwise Tag. The result records the resolved style, not Auto.
  if (style == OutputStyle::Auto) {
    style = input.source == "metadata" || !text::isBlank(input.caption) ? OutputStyle::Balanced : OutputStyle::Tag;
  }
  result.outputStyle = style;

  // 8. Positive prompt.
  if (style == OutputStyle::Natural) {
    result.positivePrompt = naturalSentence(ordered, input.caption, input.modelType);
  } else if (style == OutputStyle::Balanced) {
    // With 20 tags, 8 go to the sentence and 12 to the list after it. With 8 or fewer the list is
    // empty, and trimming removes the blank that was meant to separate the two.
    const std::size_t head = std::min<std::size_t>(ordered.size(), 8);
    const std::vector<std::string> first(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(head));
    const std::vector<std::string> rest(ordered.begin() + static_cast<std::ptrdiff_t>(head), ordered.end());
    result.positivePrompt = text::trim(naturalSentence(first, input.caption, input.modelType) + " " + joinPromptList(rest));
  } else {
    result.positivePrompt = normalizePromptList(joinPromptList(ordered));
  }

  // 9. Negative prompt.
  result.negativePrompt =
      input.negativePrompt.empty() ? defaultNegativePrompt(input.modelType, input.promptStyle) : input.negativePrompt;
  return result;
}

// Puts the defaults before the stored entries and keeps the first of those equal apart from case
// and outer white space. Trimming serves the comparison only; the surviving entry keeps its own
// spacing. Without stored entries the defaults alone go through the same steps.
std::vector<std::string> initialBlocklist(const std::optional<std::vector<std::string>>& stored) {
  std::vector<std::string> entries = defaultBlocklist();
  if (stored) entries.insert(entries.end(), stored->begin(), stored->end());
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& entry : entries) {
    const std::string trimmed = text::trim(entry);
    if (trimmed.empty()) continue;
    if (seen.insert(text::toLower(trimmed)).second) kept.push_back(std::move(entry));
  }
  return kept;
}

Json toJson(const RefinementResult& result) {
  Json object = Json::object();
  object["source"] = result.source;
  object["modelType"] = std::string(modelTypeId(result.modelType));
  object["promptStyle"] = std::string(promptStyleId(result.promptStyle));
  object["outputStyle"] = std::string(outputStyleId(result.outputStyle));
  object["positivePrompt"] = result.positivePrompt;
  object["negativePrompt"] = result.negativePrompt;
  Json categories = Json::object();
  // Every category in kCategories gets its key, with an empty list if it has no tags, so a reader
  // need not test for missing keys.
  for (const TagCategory category : kCategories) {
    categories[std::string(tagCategoryId(category))] = Json(result.tagsOf(category));
  }
  object["categories"] = std::move(categories);
  object["removedTags"] = Json(result.removedTags);
  object["rawTags"] = Json(result.rawTags);
  object["rawCaption"] = result.rawCaption;
  object["blocklist"] = Json(result.blocklist);
  object["createdAt"] = result.createdAt;
  return object;
}

}  // namespace varnook::frontend
