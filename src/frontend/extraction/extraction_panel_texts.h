#pragma once

// What the extraction panel shows, derived from the current result and the
// controller's state without widgets, so that tests check the texts and the
// enabled rules directly.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/extraction_run.h"
#include "frontend/extraction/vision/vision_analysis.h"

namespace varnook::frontend {

struct ExtractionState;
struct VisionSetupState;

// The status badge: its label and its colour ("success", "warning",
// "error", "info", "neutral").
struct ExtractionBadge {
  std::string label;
  std::string tone;
};
ExtractionBadge extractionBadge(ExtractionStatus status, bool busy);

// "ComfyUI metadata", "A1111 parameters", …; an unknown source as it is.
// Before an image has been read (status "idle", or a read under way) there
// is no source to name, and no "Metadata not found" either: "—".
std::string extractionSourceLabel(const std::string& metadataSource, ExtractionStatus status, bool busy);

// One "label  value" line.
struct LabeledValue {
  std::string label;
  std::string value;

  bool operator==(const LabeledValue&) const = default;
};

// A setting number as text: JSON numbers as JSON writes them, texts as they are.
std::string settingNumberText(const SettingNumber& number);

// The settings read from the image, present and not blank only. Compact:
// checkpoint, seed, steps, cfg, sampler, scheduler, size. Full: also vae,
// lora and prefix.
std::vector<LabeledValue> compactSettingsList(const ExtractedSettings& settings);
std::vector<LabeledValue> fullSettingsList(const ExtractedSettings& settings);

// The vision summary; empty when the result lists no vision nodes.
std::vector<LabeledValue> visionSummaryLines(const ExtractionResult& result);

// "selected node", "prompt_id", "history outputs", "tag count" of a vision
// result that is not idle; empty otherwise.
std::vector<LabeledValue> visionDetailLines(const ExtractionResult& result);

// The before and after of a refinement; empty without a refined prompt.
std::vector<LabeledValue> refinementLines(const ExtractionResult& result);
bool resultHasRefinedPrompt(const ExtractionResult& result);

// One pack of the installation diagnosis, as the setup guide lists it.
struct DiagnosisPackView {
  std::string id;
  std::string label;
  std::string status;
  std::string message;
  std::vector<std::string> lines;  // "folder: exists", "requirements.txt: none", …
  bool hasRequirements = false;

  bool operator==(const DiagnosisPackView&) const = default;
};
std::vector<DiagnosisPackView> diagnosisPackViews(const ExtractionResult& result);

// One block of the collapsed details: a title, an optional badge and the text.
struct DetailBlock {
  std::string title;
  std::string text;
  std::string badge;  // "自動補完" for a negative from the vision fall-back
  bool longText = false;  // prompts, raw values: scrolls inside the block

  bool operator==(const DetailBlock&) const = default;
};
// Whether the details section is there at all.
bool hasExtractionDetails(const ExtractionResult& result);
std::vector<DetailBlock> extractionDetailBlocks(const ExtractionResult& result);
// The tags a refinement removed (the "+ Blocklist" buttons).
std::vector<std::string> removedRefinementTags(const ExtractionResult& result);

// "実行可能な画像→テキスト解析ノードがありません。" applies: vision mode, no
// supported node but some ignored ones.
bool showsNoExecutableAnalyzerNotice(AnalysisMode mode, const ExtractionResult& result);

// Which of the panel's actions can be used now.
struct ExtractionActionRules {
  bool analyse = false;       // "Prompt抽出", "Vision解析", "再検出"
  bool applyPrompts = false;  // "Prompt欄へ反映"
  bool applySettings = false; // "設定も反映"
  bool refine = false;        // "整形"
  bool applyRefined = false;  // "整形Promptを反映"
  bool copyRefined = false;   // "整形Promptをコピー"
  bool copyResult = false;    // "抽出結果をコピー"
  bool install = false;       // the four pack installers
};
ExtractionActionRules extractionActionRules(const ExtractionState& state, const VisionSetupState& setup);

// Whether "整形Promptを反映" offers the choices instead of applying both:
// either prompt field already holds text.
bool refinedApplyNeedsChoice(const std::string& positiveField, const std::string& negativeField);

// The running analysis as its progress box shows it.
struct AnalysisProgressView {
  bool visible = false;
  bool determinate = false;
  int value = 0;  // 0..1000 when determinate
  std::string headline;
  std::string detail;
  std::vector<std::string> steps;  // the latest step-log entries, oldest first
};
AnalysisProgressView analysisProgressView(const ExtractionState& state, std::size_t maxSteps = 4);

}  // namespace varnook::frontend
