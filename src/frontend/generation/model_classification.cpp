/*
 * Decides from a model's file name and folders alone which family it belongs to, which loader it
 * needs and what to warn about. classifyModel lower-cases name and path into one search text,
 * takes the result of the first matching rule in a fixed table or a fallback, lets the folder
 * correct the loader, then lays the user's override on top. The checkpoint family is derived last,
 * and the mode filters compare just that value. A second group of functions matches names
 * regardless of case and folder, and uses this to fill blank Anima fields from the names ComfyUI
 * offers. The tables are function-local statics, so references to them stay valid between calls.
 */
#include "frontend/generation/model_classification.h"

#include <algorithm>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"

namespace varnook::frontend {

namespace {

// The warnings a classification can carry.
const char* const kMaybeAnimaWarning =
    "Anima系モデルの可能性があります。通常SDXL Basic txt2imgでは動作しない可能性があります。";
const char* const kNeedsQwenPartsWarning = "Qwen系text encoder、専用VAE、専用workflowが必要な場合があります。";
const char* const kMaybeFluxWarning = "Flux系モデルの可能性があります。通常SDXL workflowでは動作しません。";
const char* const kMaybeQwenWarning =
    "Qwen系ファイルの可能性があります。通常SDXL workflowでは失敗する可能性があります。";
const char* const kMaybeNotACheckpointWarning =
    "Checkpointではなくtext encoderまたはVAEの可能性があるため、専用workflowでの確認を推奨します。";
const char* const kUnclassifiedWarning = "モデル種別を自動判定できませんでした。必要に応じて手動分類してください。";

// What a rule yields. The rules fill it by position, so the field order is part of the table:
// swapping two of the four adjacent flags would still compile and change the results.
struct RuleResult {
  const char* family;
  GenerationMode mode;
  const char* loaderType;
  const char* confidence;
  bool requiresClip;
  bool requiresTextEncoder;
  bool requiresVae;
  bool requiresDedicatedWorkflow;
  std::vector<const char*> warnings;
};

// Applies when at least one match token hits and no exclude token does. Tokens must be written in
// lower case, because they are searched in text that is already lower-cased.
struct FamilyRule {
  std::vector<std::string_view> match;
  std::vector<std::string_view> exclude;
  RuleResult result;
};

// Order matters: the first rule that applies wins, so e.g. "pony" beats the
// generic "xl" of an SDXL-based Pony checkpoint.
const std::vector<FamilyRule>& familyRules() {
  using Mode = GenerationMode;
  // The sdxl rule stands before flux and qwen, so its excludes let those families through:
  // "flux_sdxl.safetensors" hits "sdxl", is turned away by "flux", and reaches the flux rule
  // further down.
  static const std::vector<FamilyRule> rules{
      {{"pony", "pdxl"}, {}, {"pony", Mode::Pony, "checkpoint", "high", true, false, true, false, {}}},
      {{"animagine"}, {}, {"anime_sdxl", Mode::Standard, "checkpoint", "high", true, false, true, false, {}}},
      {{"anima_base", "anima-base", "animabase", "anima"},
       {"animagine"},
       {"anima",
        Mode::Anima,
        "diffusion_model",
        "high",
        false,
        true,
        true,
        true,
        {kMaybeAnimaWarning, kNeedsQwenPartsWarning}}},
      {{"illustrious", "noobai", "noob", "anime", "haven", "pencil"},
       {},
       {"anime_sdxl", Mode::Standard, "checkpoint", "medium", true, false, true, false, {}}},
      {{"sdxl", "xl"},
       {"pony", "anima", "flux", "qwen"},
       {"sdxl", Mode::Standard, "checkpoint", "medium", true, false, true, false, {}}},
      {{"sd15", "sd1.5", "1.5", "v1-5"},
       {},
       {"sd15", Mode::Standard, "checkpoint", "medium", true, false, true, false, {}}},
      {{"flux"}, {}, {"flux", Mode::Advanced, "diffusion_model", "high", false, true, true, true, {kMaybeFluxWarning}}},
      {{"qwen"},
       {},
       {"qwen",
        Mode::Anima,
        "unknown",
        "medium",
        false,
        false,
        false,
        true,
        {kMaybeQwenWarning, kMaybeNotACheckpointWarning}}},
  };
  return rules;
}

// Used when no rule applies. Its family "unknown" becomes the checkpoint family "unknown", which
// checkpointFamilyMatchesMode lists under Advanced, so an unrecognised file can still be found
// there.
const RuleResult& fallbackResult() {
  static const RuleResult fallback{"unknown", GenerationMode::Advanced, "unknown", "low", true, false, true,
                                   false,     {kUnclassifiedWarning}};
  return fallback;
}

// Upper-case letters are left out because callers pass lower-cased text. Everything else, such as
// '_', '-', '.', a space or a slash, separates tokens.
bool isTokenChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "xl" is too short to trust as a substring (xlarge, 1.5xl); it counts only
// as a token of its own.
bool containsWholeToken(std::string_view haystack, std::string_view token) {
  // A hit inside a longer word does not end the search. In "sdxl_xl" the first "xl" at 2 follows
  // 'd' and fails; the search goes on from 3 and finds the one at 5, which follows '_' and ends
  // the text, so the result is true.
  for (std::size_t pos = haystack.find(token); pos != std::string_view::npos; pos = haystack.find(token, pos + 1)) {
    const bool startOk = pos == 0 || !isTokenChar(haystack[pos - 1]);
    const std::size_t end = pos + token.size();
    const bool endOk = end == haystack.size() || !isTokenChar(haystack[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

// Tokens other than "xl" count anywhere in the text, so "sdxl" also hits in "mysdxlmix".
bool tokenHits(std::string_view haystack, std::string_view token) {
  if (token == "xl") return containsWholeToken(haystack, token);
  return haystack.find(token) != std::string_view::npos;
}

bool anyTokenHits(std::string_view haystack, const std::vector<std::string_view>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](std::string_view t) { return tokenHits(haystack, t); });
}

// The segments are views into the given path, so its text must outlive them. Neighbouring
// separators yield an empty segment, and an empty path yields one empty segment.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // The loop runs one step past the last character to emit the final segment; testing the end
    // first keeps that step from reading path[size].
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      segments.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

// The loader a model folder implies (ComfyUI's folder names).
std::optional<std::string> loaderHintFromPath(std::string_view path) {
  // Held in a local because the segments below point into it.
  const std::string lower = text::toLower(path);
  const std::vector<std::string_view> segments = splitPath(lower);
  // Compares whole segments, so a folder "vae" counts while "vae_old" or a file "vae.safetensors"
  // does not.
  auto hasSegment = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(segments.begin(), segments.end(), [&](std::string_view s) {
      return std::find(names.begin(), names.end(), s) != names.end();
    });
  };
  // The order of these checks decides when several folders match, not their depth:
  // "loras/vae/x.safetensors" gives "vae".
  if (hasSegment({"diffusion_models"})) return "diffusion_model";
  if (hasSegment({"text_encoder", "text_encoders", "clip"})) return "text_encoder";
  if (hasSegment({"vae"})) return "vae";
  if (hasSegment({"lora", "loras"})) return "lora";
  return std::nullopt;
}

// The common form for comparing names: "Pony\A.safetensors" and "pony/a.safetensors" become the
// same text. Both sides of a comparison must go through it.
std::string normalizeName(std::string_view value) { return text::withForwardSlashes(text::toLower(text::trim(value))); }

// The path key is tried first, so an entry for one particular file beats one for its bare name.
// The result points into the map and is valid as long as that entry is.
const ModelClassificationOverride* findOverride(const ModelClassificationOverrides& overrides,
                                                std::string_view fileName, std::string_view path) {
  if (overrides.empty()) return nullptr;
  if (auto it = overrides.find(normalizeModelKey(fileName, path)); it != overrides.end()) return &it->second;
  if (auto it = overrides.find(normalizeModelKey(fileName)); it != overrides.end()) return &it->second;
  return nullptr;
}

}  // namespace

// The comparison is exact, and an override's family can be free text: a spelling not listed here,
// such as "SDXL", ends up as "unknown".
std::string checkpointFamilyOf(std::string_view family) {
  if (family == "sd15" || family == "sdxl" || family == "anime_sdxl") return "standard";
  if (family == "pony") return "pony";
  if (family == "anima" || family == "qwen") return "anima";
  if (family == "flux") return "advanced";
  return "unknown";
}

// The family name is compared with the mode's id, so the names checkpointFamilyOf returns must
// stay equal to the ids of the modes they belong to.
bool checkpointFamilyMatchesMode(std::string_view checkpointFamily, GenerationMode mode) {
  if (checkpointFamily == generationModeId(mode)) return true;
  return mode == GenerationMode::Advanced && checkpointFamily == "unknown";
}

ModelInfo classifyModel(std::string_view name, std::string_view path, const ModelClassificationOverrides& overrides) {
  const std::string_view source = name.empty() ? path : name;
  std::string_view fileName = text::lastPathSegment(source);
  // Without a last segment the whole source stands in for the file name, so the model still gets a
  // name to show.
  if (fileName.empty()) fileName = source;

  // Folder names take part on purpose: a file under a "Pony" folder is a Pony model.
  std::string haystack = text::toLower(fileName);
  // The space keeps a token from forming across the join: name "x" and path "l/a" would otherwise
  // read "xl/a" and hit "xl". It also leaves an "xl" at the end of the name a token of its own.
  haystack += ' ';
  haystack += text::toLower(path);

  const RuleResult* result = &fallbackResult();
  for (const FamilyRule& rule : familyRules()) {
    if (!anyTokenHits(haystack, rule.match)) continue;
    // An excluded rule is passed over and the search goes on with the later ones.
    if (!rule.exclude.empty() && anyTokenHits(haystack, rule.exclude)) continue;
    result = &rule.result;
    break;
  }

  ModelInfo info;
  // The same key findOverride tries first, so an override stored under a model's id is found
  // again.
  info.id = normalizeModelKey(fileName, path);
  info.name = std::string(fileName);
  info.fileName = info.name;
  if (!path.empty()) info.fullPath = std::string(path);
  info.family = result->family;
  info.generationMode = result->mode;
  // The folder beats the rule for the loader alone. A Pony file under "loras" gets the loader
  // "lora" but keeps the pony family and that rule's requirement flags.
  info.loaderType = loaderHintFromPath(path).value_or(result->loaderType);
  info.confidence = result->confidence;
  info.requiresClip = result->requiresClip;
  info.requiresTextEncoder = result->requiresTextEncoder;
  info.requiresVae = result->requiresVae;
  info.requiresDedicatedWorkflow = result->requiresDedicatedWorkflow;
  info.warnings.assign(result->warnings.begin(), result->warnings.end());

  // An override replaces family and mode; loader, confidence, requirements and warnings stay as
  // the rule set them.
  if (const ModelClassificationOverride* entry = findOverride(overrides, fileName, path)) {
    if (entry->family) {
      info.family = *entry->family;
      info.userOverrideFamily = entry->family;
    }
    // Changing just the mode does not move the model to another checkpoint list, because the
    // filters go by the family.
    if (entry->generationMode) {
      info.generationMode = *entry->generationMode;
      info.userOverrideGenerationMode = generationModeId(*entry->generationMode);
    }
  }
  // Must come after the override, or an overridden family would be filtered under its old one.
  info.checkpointFamily = checkpointFamilyOf(info.family);
  return info;
}

// Unset optional values are left out of the object instead of being written as null.
void to_json(Json& j, const ModelInfo& info) {
  j = Json::object();
  j["id"] = info.id;
  j["name"] = info.name;
  j["fileName"] = info.fileName;
  if (info.fullPath) j["fullPath"] = *info.fullPath;
  j["family"] = info.family;
  j["checkpointFamily"] = info.checkpointFamily;
  j["generationMode"] = generationModeId(info.generationMode);
  j["loaderType"] = info.loaderType;
  j["confidence"] = info.confidence;
  j["requiresClip"] = info.requiresClip;
  j["requiresTextEncoder"] = info.requiresTextEncoder;
  j["requiresVae"] = info.requiresVae;
  j["requiresDedicatedWorkflow"] = info.requiresDedicatedWorkflow;
  j["warnings"] = info.warnings;
  if (info.userOverrideFamily) j["userOverrideFamily"] = *info.userOverrideFamily;
  if (info.userOverrideGenerationMode) j["userOverrideGenerationMode"] = *info.userOverrideGenerationMode;
}

std::vector<ModelFileEntry> filterCheckpointsForMode(const std::vector<ModelFileEntry>& files, GenerationMode mode,
                                                     const ModelClassificationOverrides& overrides) {
  std::vector<ModelFileEntry> kept;
  for (const ModelFileEntry& file : files) {
    const ModelInfo info = classifyModel(file.name.empty() ? file.path : file.name, file.path, overrides);
    if (checkpointFamilyMatchesMode(info.checkpointFamily, mode)) kept.push_back(file);
  }
  return kept;
}

std::vector<std::string> filterCheckpointsForMode(const std::vector<std::string>& names, GenerationMode mode,
                                                  const ModelClassificationOverrides& overrides) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // The name is passed as path too, because classifyModel cuts a name to its last segment: for
    // "pony/a.safetensors" the folder reaches the rules through the path.
    if (checkpointFamilyMatchesMode(classifyModel(name, name, overrides).checkpointFamily, mode)) kept.push_back(name);
  }
  return kept;
}

std::string normalizeModelKey(std::string_view name, std::string_view path) {
  const std::string trimmedPath = text::trim(path);
  return normalizeName(trimmedPath.empty() ? name : std::string_view(trimmedPath));
}

// Returns the candidate in its own spelling. Both tests run on each candidate in turn, so list
// order decides: "b/x.pt" sought in "a/x.pt", "b/x.pt" gives "a/x.pt" through the shared last
// segment.
std::string findModelName(std::string_view value, const std::vector<std::string>& candidates) {
  const std::string wanted = normalizeName(value);
  if (wanted.empty()) return {};
  const std::string_view wantedBase = text::lastPathSegment(wanted);
  for (const std::string& candidate : candidates) {
    const std::string normalized = normalizeName(candidate);
    if (normalized == wanted) return candidate;
    const std::string_view base = text::lastPathSegment(normalized);
    // Without the check for empty, two names that both lack a last segment would count as the same
    // file.
    if (!base.empty() && base == wantedBase) return candidate;
  }
  return {};
}

// The order of the defaults outranks that of the candidates: a later candidate wins if it matches
// an earlier default.
std::string pickDefaultModelName(const std::vector<std::string>& candidates, const std::vector<std::string>& defaults) {
  for (const std::string& preferred : defaults) {
    std::string hit = findModelName(preferred, candidates);
    if (!hit.empty()) return hit;
  }
  return candidates.empty() ? std::string() : candidates.front();
}

const std::vector<std::string>& animaDiffusionModelDefaults() {
  static const std::vector<std::string> names{kDefaultAnimaDiffusionModel, "anima-preview.safetensors"};
  return names;
}

const std::vector<std::string>& animaTextEncoderDefaults() {
  static const std::vector<std::string> names{kDefaultAnimaTextEncoder};
  return names;
}

const std::vector<std::string>& animaVaeDefaults() {
  static const std::vector<std::string> names{kDefaultAnimaVae};
  return names;
}

AnimaDefaultsFill fillAnimaModelDefaults(const Json& modelLibrary, const ModelNameOptions& names) {
  ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  bool changed = false;
  // The member pointer lets one body serve all three fields. A field that already holds text is
  // left alone, even if ComfyUI does not list that name.
  auto fill = [&](std::string ModelLibrary::*field, const std::vector<std::string>& candidates,
                  const std::vector<std::string>& defaults) {
    // A stored value of the wrong type names no file; it reads as blank.
    if (!text::trim(library.*field).empty()) return;
    const std::string picked = pickDefaultModelName(candidates, defaults);
    // With no names to choose from the field stays blank, so a later call with a filled list can
    // still set it.
    if (picked.empty()) return;
    library.*field = picked;
    changed = true;
  };
  fill(&ModelLibrary::animaModel, names.diffusionModelNames, animaDiffusionModelDefaults());
  fill(&ModelLibrary::animaTextEncoder, names.textEncoderNames, animaTextEncoderDefaults());
  fill(&ModelLibrary::animaVae, names.vaeNames, animaVaeDefaults());

  // Hands back the caller's Json itself, so an unfilled library does not pass through ModelLibrary
  // and back.
  if (!changed) return {modelLibrary, false};
  return {library.toJson(), true};
}

}  // namespace varnook::frontend
