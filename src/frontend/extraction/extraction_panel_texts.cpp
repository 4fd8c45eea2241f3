/*
 * Turns an extraction result and the panel's state into the labels, lines, detail blocks and
 * button rules that the panel shows. The functions keep no state and change nothing they are
 * given; they read the typed fields of the result and, through rawVision, the loose JSON that the
 * vision analysis and node set-up leave there. Missing or wrongly shaped JSON mostly becomes an
 * empty list or a placeholder, so a partial result can still be displayed. The compact and full
 * settings lists share their labels, and the detail blocks rely on that to show only what the
 * compact list leaves out.
 */
#include "frontend/extraction/extraction_panel_texts.h"

#include "frontend/extraction/vision_setup_controller.h"

#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/extraction/extraction_controller.h"

namespace varnook::frontend {

namespace {

// Counted in code points, not bytes, so that a cut never splits a multi-byte character.
constexpr std::size_t kRawMetadataShown = 240;

// The separator depends on whether any text has been written yet, so empty items at the front
// leave no separator behind.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// The texts of a JSON list (other entries as JSON).
std::vector<std::string> textList(const Json& list) {
  std::vector<std::string> out;
  // A missing field or one of another type reads as an empty list, which lets callers test a
  // single empty() for both "absent" and "nothing found".
  if (!list.is_array()) return out;
  for (const Json& item : list) out.push_back(item.is_string() ? item.get<std::string>() : dumpJson(item));
  return out;
}

// Returns a reference into r, or to a shared empty object when the record is absent or not an
// object. The fallback is static so that the reference outlives the call; with a real record it is
// valid only as long as r is.
const Json& rawVision(const ExtractionResult& r) {
  static const Json empty = Json::object();
  return r.rawVisionResult && r.rawVisionResult->is_object() ? *r.rawVisionResult : empty;
}

// Strings are shown without JSON quotes; other values as JSON indented by two spaces.
std::string valueText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dumpJson(value, 2);
}

// The settings lists omit blank values, so their length tells how many values were found.
// hasExtractionDetails depends on this.
void addIfPresent(std::vector<LabeledValue>& out, const char* label, const std::string& value) {
  if (!text::isBlank(value)) out.push_back({label, value});
}

// Needs both sides: 512 and 768 give "512 x 768", but a width alone gives an empty text, which
// addIfPresent then drops.
std::string sizeText(const ExtractedSettings& s) {
  const std::string w = settingNumberText(s.width);
  const std::string h = settingNumberText(s.height);
  return text::isBlank(w) || text::isBlank(h) ? std::string() : w + " x " + h;
}

// Either field is enough to mark a result as coming from vision.
bool isVisionResult(const ExtractionResult& r) {
  return r.metadataSource == "comfyui_vision" || r.source == "comfyui_ai";
}

// The stored tag count, else the number of tags.
std::size_t tagCountOf(const ExtractionResult& r) {
  const Json& stored = jsonMember(rawVision(r), "extractedTagCount");
  if (stored.is_number_unsigned() || stored.is_number_integer()) return stored.get<std::size_t>();
  return r.tags.size();
}

}  // namespace

// Busy wins over the status, so a stale status from before the run is not shown. Idle leaves the
// switch and shares the neutral badge after it, which also catches a value that no case names.
ExtractionBadge extractionBadge(ExtractionStatus status, bool busy) {
  if (busy) return {"解析中", "info"};
  switch (status) {
    case ExtractionStatus::Analyzing:
      return {"解析中", "info"};
    case ExtractionStatus::Success:
      return {"抽出成功", "success"};
    case ExtractionStatus::Partial:
      return {"一部抽出", "warning"};
    case ExtractionStatus::UnsupportedNode:
      return {"対応ノード未導入", "warning"};
    case ExtractionStatus::None:
      return {"メタデータなし", "warning"};
    case ExtractionStatus::Failed:
      return {"失敗", "error"};
    case ExtractionStatus::Idle:
      break;
  }
  return {"未解析", "neutral"};
}

// While a run is on, or before the first one, there is no source to name and a dash is shown.
// Sources without a label of their own pass through as they are, so a new one is still visible.
std::string extractionSourceLabel(const std::string& metadataSource, ExtractionStatus status, bool busy) {
  if (busy || status == ExtractionStatus::Idle || status == ExtractionStatus::Analyzing) return "—";
  if (metadataSource == "comfyui_metadata") return "ComfyUI metadata";
  if (metadataSource == "a1111_parameters") return "A1111 parameters";
  if (metadataSource == "generic_metadata") return "Generic metadata";
  if (metadataSource == "comfyui_vision") return "ComfyUI Vision";
  if (metadataSource == "none" || metadataSource.empty()) return "Metadata not found";
  return metadataSource;
}

// The value is kept as JSON because it may be a number or a text. A text is returned as it is,
// without quotes, and a number as JSON writes it, so 20 gives "20"; absent and null both give an
// empty text.
std::string settingNumberText(const SettingNumber& number) {
  if (!number || number->is_null()) return {};
  return number->is_string() ? number->get<std::string>() : dumpJson(*number);
}

std::vector<LabeledValue> compactSettingsList(const ExtractedSettings& s) {
  std::vector<LabeledValue> out;
  addIfPresent(out, "checkpoint", s.checkpoint.value_or(""));
  addIfPresent(out, "seed", settingNumberText(s.seed));
  addIfPresent(out, "steps", settingNumberText(s.steps));
  addIfPresent(out, "cfg", settingNumberText(s.cfg));
  addIfPresent(out, "sampler", s.samplerName.value_or(""));
  addIfPresent(out, "scheduler", s.scheduler.value_or(""));
  addIfPresent(out, "size", sizeText(s));
  return out;
}

// Has to keep each line of compactSettingsList under the same label. extractionDetailBlocks
// removes the shared lines by label, and hasExtractionDetails compares the two sizes.
std::vector<LabeledValue> fullSettingsList(const ExtractedSettings& s) {
  std::vector<LabeledValue> out;
  addIfPresent(out, "checkpoint", s.checkpoint.value_or(""));
  addIfPresent(out, "vae", s.vae.value_or(""));
  if (s.loras) {
    std::vector<std::string> names;
    for (const ExtractedLora& lora : *s.loras) {
      if (!text::isBlank(lora.name)) names.push_back(lora.name);
    }
    // A list without usable names joins to an empty text, so no lora line is added.
    addIfPresent(out, "lora", joined(names, ", "));
  }
  addIfPresent(out, "seed", settingNumberText(s.seed));
  addIfPresent(out, "steps", settingNumberText(s.steps));
  addIfPresent(out, "cfg", settingNumberText(s.cfg));
  addIfPresent(out, "sampler", s.samplerName.value_or(""));
  addIfPresent(out, "scheduler", s.scheduler.value_or(""));
  addIfPresent(out, "size", sizeText(s));
  addIfPresent(out, "prefix", s.filenamePrefix.value_or(""));
  return out;
}

std::vector<LabeledValue> visionSummaryLines(const ExtractionResult& r) {
  const Json& raw = rawVision(r);
  const std::vector<std::string> supported = textList(jsonMember(raw, "supportedVisionNodes"));
  const std::vector<std::string> ignored = textList(jsonMember(raw, "ignoredVisionNodes"));
  // With no analysis node at all the user still sees that none runs and
  // which packs would.
  if (supported.empty() && ignored.empty() && r.status != ExtractionStatus::UnsupportedNode) return {};
  std::vector<LabeledValue> out;
  if (!r.visionNode.empty()) out.push_back({"実行ノード名", r.visionNode});
  // A tag count is shown only after a successful vision run; for other results it would say
  // nothing about a vision node.
  if (r.status == ExtractionStatus::Success && isVisionResult(r)) {
    out.push_back({"抽出タグ数", std::to_string(tagCountOf(r)) + " tags"});
  }
  // The supported and ignored lines appear even when empty, as "0件", so the user can tell that the
  // search took place and found nothing.
  out.push_back({"実行可能な解析ノード", supported.empty() ? std::string("0件") : joined(supported, ", ")});
  out.push_back({"検出された非対応ノード", ignored.empty() ? std::string("0件") : joined(ignored, ", ")});
  if (r.status == ExtractionStatus::UnsupportedNode) {
    out.push_back({"未導入時の推奨ノード", "WD14 Tagger / JoyCaption / Florence2 / BLIP"});
  }
  return out;
}

// Shown for vision results in any status but Idle, including failed ones, where the placeholders
// show how far the run got.
std::vector<LabeledValue> visionDetailLines(const ExtractionResult& r) {
  if (!isVisionResult(r) || r.status == ExtractionStatus::Idle) return {};
  const Json& raw = rawVision(r);
  const std::string promptId = jsonText(raw, "promptId");
  const Json& keys = jsonMember(raw, "historyOutputKeys");
  return {
      {"selected node", r.visionNode.empty() ? std::string("未選択") : r.visionNode},
      {"prompt_id", promptId.empty() ? std::string("未取得") : promptId},
      {"history outputs", keys.is_array() ? std::to_string(keys.size()) + " keys" : std::string("未取得")},
      {"tag count", std::to_string(tagCountOf(r))},
  };
}

bool resultHasRefinedPrompt(const ExtractionResult& r) {
  return (r.refinedPositivePrompt && !r.refinedPositivePrompt->empty()) ||
         (r.refinedNegativePrompt && !r.refinedNegativePrompt->empty());
}

std::vector<LabeledValue> refinementLines(const ExtractionResult& r) {
  if (!resultHasRefinedPrompt(r)) return {};
  // Each side may be blank on its own, since one refined side is enough to get here; a placeholder
  // keeps the before and after pairs aligned.
  const auto orMissing = [](const std::string& v) { return text::isBlank(v) ? std::string("未抽出") : v; };
  std::vector<LabeledValue> out{
      {"Before Positive", orMissing(r.positivePrompt)},
      {"After Positive", orMissing(r.refinedPositivePrompt.value_or(""))},
      {"Before Negative", orMissing(r.negativePrompt)},
      {"After Negative", orMissing(r.refinedNegativePrompt.value_or(""))},
  };
  // The refined texts can be present without the refinement record; the two lines are then filled
  // with neutral values so that the list keeps its six rows.
  if (r.refinement) {
    out.push_back({"Model / Style", std::string(modelTypeId(r.refinement->modelType)) + " / " +
                                        std::string(outputStyleId(r.refinement->outputStyle))});
    out.push_back({"Removed", std::to_string(r.refinement->removedTags.size()) + " tags"});
  } else {
    out.push_back({"Model / Style", "--"});
    out.push_back({"Removed", "0 tags"});
  }
  return out;
}

// Makes one view for each object in the diagnosis's node list. Without a diagnosis, jsonMember
// finds no array and the list is empty; entries that are not objects are skipped.
std::vector<DiagnosisPackView> diagnosisPackViews(const ExtractionResult& r) {
  const Json& nodes = jsonMember(jsonMember(rawVision(r), "visionInstallDiagnosis"), "nodes");
  std::vector<DiagnosisPackView> out;
  if (!nodes.is_array()) return out;
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    DiagnosisPackView v;
    v.id = jsonText(node, "nodeId");
    v.label = jsonText(node, "label");
    if (v.label.empty()) v.label = v.id;
    v.status = jsonText(node, "status");
    v.message = jsonText(node, "message");
    v.hasRequirements = jsonBool(node, "requirementsExists", false);
    const Json& count = jsonMember(node, "pythonFileCount");
    // The type is checked first because get<double>() throws on a value that is not a number. A
    // count of 0 reads as "none", the same as a missing one.
    const bool hasPython = count.is_number() && count.get<double>() > 0;
    const std::vector<std::string> loaded = textList(jsonMember(node, "objectInfoMatches"));
    const std::vector<std::string> supported = textList(jsonMember(node, "appSupportedMatches"));
    v.lines = {
        std::string("folder: ") + (jsonBool(node, "folderExists", false) ? "exists" : "not installed"),
        std::string("requirements.txt: ") + (v.hasRequirements ? "exists" : "none"),
        "python files: " + (hasPython ? dumpJson(count) : std::string("none")),
        "/object_info: " + (loaded.empty() ? std::string("not loaded") : joined(loaded, ", ")),
        "app supported: " + (supported.empty() ? std::string("0") : joined(supported, ", ")),
    };
    out.push_back(std::move(v));
  }
  return out;
}

// True if there is something beyond the compact summary. Example: with checkpoint, seed and vae
// found, the full list has 3 lines and the compact one 2, so the vae alone is enough.
bool hasExtractionDetails(const ExtractionResult& r) {
  return fullSettingsList(r.extractedSettings).size() > compactSettingsList(r.extractedSettings).size() ||
         !r.rawMetadata.empty() || (r.rawVisionResult && !r.rawVisionResult->empty()) ||
         !r.positivePrompt.empty() || !r.negativePrompt.empty() || !r.caption.empty();
}

std::vector<DetailBlock> extractionDetailBlocks(const ExtractionResult& r) {
  std::vector<DetailBlock> out;
  if (!hasExtractionDetails(r)) return out;
  const Json& raw = rawVision(r);
  if (!r.caption.empty()) out.push_back({"Caption full", r.caption, {}, true});
  // Positive and negative blocks are added even when empty, unlike the caption, so that the
  // details show which side is missing.
  out.push_back({"Positive full", r.positivePrompt, {}, true});
  const bool fallback = jsonText(raw, "negativeSource") == "vision_fallback";
  out.push_back({"Negative full", r.negativePrompt, fallback ? "自動補完" : "", true});

  const std::vector<LabeledValue> compact = compactSettingsList(r.extractedSettings);
  for (const LabeledValue& line : fullSettingsList(r.extractedSettings)) {
    // Looks the label up in the compact list, so only lines such as vae, lora or prefix are added
    // here.
    const bool inCompact = std::any_of(compact.begin(), compact.end(),
                                       [&](const LabeledValue& c) { return c.label == line.label; });
    if (!inCompact) out.push_back({line.label, line.value, {}, false});
  }
  for (const auto& [keyword, value] : r.rawMetadata) {
    std::string shown = text::firstCodePoints(value, kRawMetadataShown);
    // Compares byte lengths, which differ only if firstCodePoints cut something off. A value of
    // 300 ASCII characters ends as 240 plus "...", while one of exactly 240 stays unmarked.
    if (shown.size() < value.size()) shown += "...";
    out.push_back({keyword, shown, {}, true});
  }
  // Lists each raw record as it stands. Some of them, such as debugEvents and
  // visionInstallDiagnosis, appear again below in a readable form.
  for (auto it = raw.begin(); it != raw.end(); ++it) out.push_back({it.key(), valueText(*it), {}, true});

  const Json& events = jsonMember(raw, "debugEvents");
  if (events.is_array() && !events.empty()) {
    std::vector<std::string> lines;
    for (const Json& e : events) {
      lines.push_back(jsonText(e, "step") + " / " + jsonText(e, "status") + "  " + jsonText(e, "message"));
    }
    out.push_back({"Vision execution log", joined(lines, "\n"), {}, true});
  }
  if (r.refinement) {
    std::vector<std::string> lines;
    // Walks the fixed category list rather than the tags, so empty categories appear too, marked
    // "--".
    for (TagCategory c : allTagCategories()) {
      const std::vector<std::string>& tags = r.refinement->tagsOf(c);
      lines.push_back(std::string(tagCategoryId(c)) + ": " + (tags.empty() ? std::string("--") : joined(tags, ", ")));
    }
    out.push_back({"Prompt refinement categories", joined(lines, "\n"), {}, true});
  }
  const Json& diagnosis = jsonMember(raw, "visionInstallDiagnosis");
  if (diagnosis.is_object()) {
    const std::vector<std::string> folders = textList(jsonMember(diagnosis, "customNodeFolders"));
    const std::vector<std::string> matches = textList(jsonMember(diagnosis, "objectInfoKeywordMatchNames"));
    out.push_back({"custom_nodes folders", folders.empty() ? std::string("--") : joined(folders, ", "), {}, true});
    out.push_back({"/object_info keyword matches", matches.empty() ? std::string("--") : joined(matches, ", "), {}, true});
  }
  const Json& candidates = jsonMember(raw, "objectInfoKeywordMatches");
  if (candidates.is_array() && !candidates.empty()) {
    std::vector<std::string> blocks;
    for (const Json& m : candidates) {
      // The name falls back from classType to nodeName and then to "unknown", so each candidate
      // keeps a heading.
      std::string cls = jsonText(m, "classType");
      if (cls.empty()) cls = jsonText(m, "nodeName");
      const std::string category = jsonText(m, "category");
      blocks.push_back((cls.empty() ? std::string("unknown") : cls) + "\ndisplay_name: " + jsonText(m, "displayName") +
                       "\ncategory: " + (category.empty() ? std::string("--") : category) +
                       "\ninput.required: " + dumpJson(jsonMember(m, "inputRequired")) +
                       "\ninput.optional: " + dumpJson(jsonMember(m, "inputOptional")) +
                       "\noutput: " + dumpJson(jsonMember(m, "output")) +
                       "\noutput_name: " + dumpJson(jsonMember(m, "outputName")) +
                       "\noutput_is_list: " + dumpJson(jsonMember(m, "outputIsList")));
    }
    out.push_back({"/object_info raw candidates", joined(blocks, "\n\n"), {}, true});
  }
  return out;
}

std::vector<std::string> removedRefinementTags(const ExtractionResult& r) {
  return r.refinement ? r.refinement->removedTags : std::vector<std::string>{};
}

// Concerns only the explicit vision mode, as the other modes do not depend on a vision node alone.
bool showsNoExecutableAnalyzerNotice(AnalysisMode mode, const ExtractionResult& r) {
  if (mode != AnalysisMode::ComfyuiVision) return false;
  const Json& raw = rawVision(r);
  // No node that runs: some were found but none is usable, or the server
  // has no analysis node at all.
  return textList(jsonMember(raw, "supportedVisionNodes")).empty() &&
         (r.status == ExtractionStatus::UnsupportedNode || !textList(jsonMember(raw, "ignoredVisionNodes")).empty());
}

// Decides which buttons are enabled. The conditions follow the checks in ExtractionController,
// which still makes its own checks, so a change on one side usually needs a look at the other.
ExtractionActionRules extractionActionRules(const ExtractionState& state, const VisionSetupState& setup) {
  const ExtractionResult& r = state.result;
  const bool hasPrompt = !r.positivePrompt.empty() || !r.negativePrompt.empty();
  ExtractionActionRules rules;
  rules.analyse = !state.imagePath.empty() && !state.busy;
  rules.applyPrompts = hasPrompt;
  // Prompts alone are enough, because applyExtractedSettings applies the prompts as well.
  rules.applySettings = hasPrompt || !fullSettingsList(r.extractedSettings).empty();
  rules.refine = hasPrompt;
  rules.applyRefined = resultHasRefinedPrompt(r);
  rules.copyRefined = rules.applyRefined;
  rules.copyResult = r.status != ExtractionStatus::Idle;
  // One installation at a time: while a pack is being installed, no other can be started.
  rules.install = !setup.installingPack.has_value();
  return rules;
}

// With both fields blank nothing typed can be overwritten, so the user need not be asked which
// side to apply. Whitespace alone counts as blank.
bool refinedApplyNeedsChoice(const std::string& positiveField, const std::string& negativeField) {
  return !text::isBlank(positiveField) || !text::isBlank(negativeField);
}

AnalysisProgressView analysisProgressView(const ExtractionState& state, std::size_t maxSteps) {
  AnalysisProgressView view;
  view.visible = state.busy;
  if (!view.visible) return view;
  // In the other modes the headline switches to vision with the first live step, because only a
  // vision run reports steps.
  view.headline = state.mode == AnalysisMode::ComfyuiVision || !state.liveSteps.empty() ? "ComfyUI Vision解析中..."
                                                                                        : "画像を解析中...";
  // Keeps the newest steps: 12 steps with maxSteps 5 start at index 7 and show 7 to 11. The
  // comparison comes first because the sizes are unsigned and 3 - 5 would wrap to a huge index.
  const std::size_t from = state.liveSteps.size() > maxSteps ? state.liveSteps.size() - maxSteps : 0;
  for (std::size_t i = from; i < state.liveSteps.size(); ++i) {
    const VisionDebugEvent& e = state.liveSteps[i];
    view.steps.push_back(e.step + " / " + visionStepStatusName(e.status) + "  " + e.message);
  }
  // Without job progress, an empty step log means that the metadata is still being read, and a
  // filled one that the answer of ComfyUI is awaited. The bar stays indeterminate.
  if (!state.jobProgress) {
    view.detail = state.liveSteps.empty() ? "メタデータを読み取っています。" : "ComfyUIの応答を待っています。";
    return view;
  }
  const JobProgress& p = *state.jobProgress;
  if (p.phase == JobPhase::Queued) {
    // Three cases: the position is unknown, it is 0 and the job is next, or it is the number of
    // jobs ahead. The optional is tested before it is read.
    view.detail = !p.queuePosition        ? "ComfyUIのキューで待機中です。"
                  : *p.queuePosition == 0 ? "キューの先頭です。まもなく開始します。"
                                          : "キュー待ち: 前に " + std::to_string(*p.queuePosition) + " 件";
    return view;
  }
  const double fraction = std::clamp(p.fraction, 0.0, 1.0);
  view.determinate = true;
  // The bar runs from 0 to 1000 for smoother movement than the percentage in the text: a fraction
  // of 0.4567 gives 457 on the bar and "46%". The clamp above keeps a fraction such as 1.2 at 1000
  // and 100%.
  view.value = static_cast<int>(std::lround(fraction * 1000));
  std::string detail = p.node.empty() ? std::string() : "Node " + p.node + " · ";
  view.detail = detail + "全体 " + std::to_string(static_cast<int>(std::lround(fraction * 100))) + "%";
  return view;
}

}  // namespace varnook::frontend
