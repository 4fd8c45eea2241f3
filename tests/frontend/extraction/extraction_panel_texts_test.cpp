// What the extraction panel shows, without widgets: the badge, the settings
// lists, the vision lines, the diagnosis, the details and the enabled rules.

#include <gtest/gtest.h>

#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/extraction_panel_texts.h"
#include "frontend/extraction/vision_setup_controller.h"

namespace varnook::frontend {
namespace {

// Only the status picks label and tone until busy is set. The two busy rows take a successful and
// a failed result and expect the same badge from both.
TEST(ExtractionPanelTexts, badgeByStatusAndBusy) {
  struct Case {
    ExtractionStatus status;
    bool busy;
    const char* label;
    const char* tone;
  };
  using enum ExtractionStatus;
  // The rows spell out Case because a range-for over nested bare braces has no type to deduce.
  for (const Case c : {Case{Idle, false, "未解析", "neutral"}, Case{Analyzing, false, "解析中", "info"},
                       Case{Success, false, "抽出成功", "success"}, Case{Partial, false, "一部抽出", "warning"},
                       Case{UnsupportedNode, false, "対応ノード未導入", "warning"},
                       Case{None, false, "メタデータなし", "warning"}, Case{Failed, false, "失敗", "error"},
                       // Busy wins over whatever the result says.
                       Case{Success, true, "解析中", "info"}, Case{Failed, true, "解析中", "info"}}) {
    // Every row runs through the same two expectations, so the trace is what tells which status,
    // busy or not, a failure belongs to.
    SCOPED_TRACE(std::string(extractionStatusName(c.status)) + (c.busy ? " busy" : ""));
    const ExtractionBadge b = extractionBadge(c.status, c.busy);
    EXPECT_EQ(b.label, c.label);
    EXPECT_EQ(b.tone, c.tone);
  }
}

// "Metadata not found" only once an image was read; before, no source at all.
TEST(ExtractionPanelTexts, sourceLabelNamesASourceOnlyAfterARead) {
  // One call of extractionSourceLabel with its expected text. status and busy decide whether a
  // source may be named at all; metadataSource then decides which name is shown.
  struct Case {
    const char* metadataSource;
    ExtractionStatus status;
    bool busy;
    const char* label;
  };
  // After a finished read, "none" and an empty source both count as not found, even when the
  // status is Failed. A source with no label of its own, such as exotic_tool, is shown as it
  // stands instead of being dropped.
  const Case cases[] = {
      {"none", ExtractionStatus::Idle, false, "—"},                // nothing loaded yet, or loaded and not read
      {"none", ExtractionStatus::Analyzing, true, "—"},            // being read
      {"a1111_parameters", ExtractionStatus::Success, true, "—"},  // a new read over an old result
      {"none", ExtractionStatus::None, false, "Metadata not found"},  // read: nothing there
      {"a1111_parameters", ExtractionStatus::Success, false, "A1111 parameters"},
      {"comfyui_vision", ExtractionStatus::UnsupportedNode, false, "ComfyUI Vision"},
      {"", ExtractionStatus::Failed, false, "Metadata not found"},
      {"exotic_tool", ExtractionStatus::Partial, false, "exotic_tool"},
  };
  for (const Case& c : cases) {
    // The three inputs are streamed into the message because this loop sets no trace.
    EXPECT_EQ(extractionSourceLabel(c.metadataSource, c.status, c.busy), c.label)
        << c.metadataSource << " / " << extractionStatusName(c.status) << " / " << c.busy;
  }
}

// One set of settings goes through both lists. The compact list leaves out vae, lora and prefix,
// which the full list shows. Whole vectors are compared, so the order of the entries and the
// absence of skipped ones are checked as well.
TEST(ExtractionPanelTexts, settingsListsSkipBlanksAndNeedBothSides) {
  ExtractedSettings s;
  s.checkpoint = "  ";  // blank: not shown
  s.vae = "vae.safetensors";
  // The middle name is empty and must vanish before the names are joined: the result is "a, b",
  // not "a, , b". The strength of the first one does not appear in the text.
  s.loras = std::vector<ExtractedLora>{{"a", Json(1), std::nullopt}, {"", std::nullopt, std::nullopt},
                                       {"b", std::nullopt, std::nullopt}};
  // This is 2^64 - 1. A detour through double would round it to 2^64, and a signed 64-bit integer
  // cannot hold it, so it has to stay unsigned from here to the shown text.
  s.seed = Json(std::uint64_t{18446744073709551615u});  // a 64-bit seed stays exact
  // A setting may arrive as JSON text instead of a number. It is shown without the JSON quotes, as
  // 7.5.
  s.cfg = Json("7.5");
  s.width = Json(832);  // no height: no size
  s.samplerName = "euler";
  s.filenamePrefix = "ComfyUI";
  // The extra parentheses around the expected vector are needed: the macro would otherwise split
  // its arguments at the commas inside the braces.
  EXPECT_EQ(compactSettingsList(s),
            (std::vector<LabeledValue>{{"seed", "18446744073709551615"}, {"cfg", "7.5"}, {"sampler", "euler"}}));
  EXPECT_EQ(fullSettingsList(s),
            (std::vector<LabeledValue>{{"vae", "vae.safetensors"}, {"lora", "a, b"}, {"seed", "18446744073709551615"},
                                       {"cfg", "7.5"}, {"sampler", "euler"}, {"prefix", "ComfyUI"}}));
  // The width has been set since the first check, so adding the height is what brings the size in.
  // It goes last, after the sampler that ended the compact list before.
  s.height = Json(1216);
  EXPECT_EQ(compactSettingsList(s).back(), (LabeledValue{"size", "832 x 1216"}));
}

// Builds the vision results used below: the default one, stamped with the clock's epoch so that no
// run depends on the current time, with its status and raw document replaced. The raw document
// holds the node lists and counts that the line builders show.
ExtractionResult visionResult(ExtractionStatus status, Json raw) {
  ExtractionResult r = visionDefaultResult(std::chrono::system_clock::time_point{});
  r.status = status;
  r.rawVisionResult = std::move(raw);
  return r;
}

// The summary adapts its rows to the result: the node and tag count rows appear for the finished
// run, the recommendation row when no supported node is listed. The detail list keeps its four
// rows for every vision result and fills gaps with placeholders.
TEST(ExtractionPanelTexts, visionLines) {
  // In these braces a list of name and value pairs becomes an object and a list of plain strings
  // an array, so historyOutputKeys holds two entries, shown below as "2 keys".
  ExtractionResult ok = visionResult(ExtractionStatus::Success, Json{{"supportedVisionNodes", {"WD14Tagger"}},
                                                     {"ignoredVisionNodes", Json::array()},
                                                     {"promptId", "p1"},
                                                     {"extractedTagCount", 12},
                                                     {"historyOutputKeys", {"2.tags", "2.text"}}});
  ok.visionNode = "WD14Tagger";
  // Two tags here against a stored extractedTagCount of 12: the "12 tags" and "12" expected below
  // can only come from the raw document.
  ok.tags = {"a", "b"};  // the stored count wins
  EXPECT_EQ(visionSummaryLines(ok), (std::vector<LabeledValue>{{"実行ノード名", "WD14Tagger"},
                                                               {"抽出タグ数", "12 tags"},
                                                               {"実行可能な解析ノード", "WD14Tagger"},
                                                               {"検出された非対応ノード", "0件"}}));
  EXPECT_EQ(visionDetailLines(ok), (std::vector<LabeledValue>{{"selected node", "WD14Tagger"},
                                                              {"prompt_id", "p1"},
                                                              {"history outputs", "2 keys"},
                                                              {"tag count", "12"}}));

  // This raw document has no promptId, historyOutputKeys or extractedTagCount. The detail rows
  // must cope with the absent members: the first two read 未取得 and the count falls back to 0.
  const ExtractionResult none =
      visionResult(ExtractionStatus::UnsupportedNode, Json{{"supportedVisionNodes", Json::array()}, {"ignoredVisionNodes", {"CLIPVisionLoader"}}});
  EXPECT_EQ(visionSummaryLines(none), (std::vector<LabeledValue>{{"実行可能な解析ノード", "0件"},
                                                                 {"検出された非対応ノード", "CLIPVisionLoader"},
                                                                 {"未導入時の推奨ノード",
                                                                  "WD14 Tagger / JoyCaption / Florence2 / BLIP"}}));
  // The rows stay in place with placeholders, unlike the summary above, which drops the rows it
  // has no value for.
  EXPECT_EQ(visionDetailLines(none), (std::vector<LabeledValue>{{"selected node", "未選択"},
                                                                {"prompt_id", "未取得"},
                                                                {"history outputs", "未取得"},
                                                                {"tag count", "0"}}));
  // The notice needs both the ComfyuiVision mode and a result without a usable node. The next two
  // checks change one of these at a time, and either change is enough to hide it.
  EXPECT_TRUE(showsNoExecutableAnalyzerNotice(AnalysisMode::ComfyuiVision, none));
  EXPECT_FALSE(showsNoExecutableAnalyzerNotice(AnalysisMode::Auto, none));
  EXPECT_FALSE(showsNoExecutableAnalyzerNotice(AnalysisMode::ComfyuiVision, ok));
  // No analysis node of any kind: still says none runs and what to install.
  const ExtractionResult nothing =
      visionResult(ExtractionStatus::UnsupportedNode, Json{{"supportedVisionNodes", Json::array()}, {"ignoredVisionNodes", Json::array()}});
  EXPECT_EQ(visionSummaryLines(nothing), (std::vector<LabeledValue>{{"実行可能な解析ノード", "0件"},
                                                                    {"検出された非対応ノード", "0件"},
                                                                    {"未導入時の推奨ノード",
                                                                     "WD14 Tagger / JoyCaption / Florence2 / BLIP"}}));
  EXPECT_TRUE(showsNoExecutableAnalyzerNotice(AnalysisMode::ComfyuiVision, nothing));

  // A metadata result has neither.
  ExtractionResult metadata = idleExtractionResult();
  // Status and source are set so that the result looks like a finished read. The empty lists
  // therefore come from its not being a vision result, not from its being idle.
  metadata.status = ExtractionStatus::Success;
  metadata.metadataSource = "a1111_parameters";
  EXPECT_TRUE(visionSummaryLines(metadata).empty());
  EXPECT_TRUE(visionDetailLines(metadata).empty());
}

// Each entry under visionInstallDiagnosis.nodes becomes one view, in document order, with five
// lines whether or not the pack is installed. Empty values turn into words that differ by line:
// zero python files read "none", an empty objectInfoMatches "not loaded", an empty
// appSupportedMatches "0".
TEST(ExtractionPanelTexts, diagnosisLinesPerPack) {
  const ExtractionResult r = visionResult(
      ExtractionStatus::UnsupportedNode,
      Json{{"visionInstallDiagnosis",
            {{"nodes",
              {{{"nodeId", "wd14"}, {"label", "WD14 Tagger"}, {"folderExists", true}, {"requirementsExists", true},
                {"pythonFileCount", 4}, {"status", "ready"}, {"message", "m"},
                {"objectInfoMatches", {"WD14Tagger|pysssss"}}, {"appSupportedMatches", {"WD14Tagger|pysssss"}}},
               {{"nodeId", "blip"}, {"label", "BLIP"}, {"folderExists", false}, {"requirementsExists", false},
                {"pythonFileCount", 0}, {"status", "not_installed"}, {"message", "n"},
                {"objectInfoMatches", Json::array()}, {"appSupportedMatches", Json::array()}}}}}}});
  const std::vector<DiagnosisPackView> packs = diagnosisPackViews(r);
  // An assertion that ends the test, because the lines below index both packs and would read past
  // the end of a shorter vector.
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_TRUE(packs[0].hasRequirements);
  EXPECT_EQ(packs[0].lines, (std::vector<std::string>{"folder: exists", "requirements.txt: exists", "python files: 4",
                                                      "/object_info: WD14Tagger|pysssss",
                                                      "app supported: WD14Tagger|pysssss"}));
  EXPECT_FALSE(packs[1].hasRequirements);
  EXPECT_EQ(packs[1].lines, (std::vector<std::string>{"folder: not installed", "requirements.txt: none",
                                                      "python files: none", "/object_info: not loaded",
                                                      "app supported: 0"}));
}

// Returns the first block with this title, or nullptr. The pointer refers into the vector passed
// in, so that vector must outlive it; a call on a temporary would leave it dangling.
const DetailBlock* findBlock(const std::vector<DetailBlock>& blocks, const std::string& title) {
  for (const DetailBlock& b : blocks) {
    if (b.title == title) return &b;
  }
  return nullptr;
}

// Starts from an idle result, which has no details, and then fills in a setting, metadata entries,
// a negative prompt and a raw vision document. Blocks are looked up by title, so their order is
// not fixed by this test.
TEST(ExtractionPanelTexts, detailsBlocks) {
  ExtractionResult r = idleExtractionResult();
  EXPECT_FALSE(hasExtractionDetails(r));
  EXPECT_TRUE(extractionDetailBlocks(r).empty());

  // A VAE alone makes the full list longer than the compact one.
  r.extractedSettings.vae = "v.safetensors";
  EXPECT_TRUE(hasExtractionDetails(r));

  // In UTF-8 each of the two last characters takes three bytes, so the text has 241 characters but
  // 245 bytes. Keeping 240 characters leaves the 239 x and one あ; a cut at 240 bytes would stop
  // inside あ and leave broken text.
  r.rawMetadata.set("parameters", std::string(239, 'x') + "あい");  // 241 characters
  r.rawMetadata.set("short", "ok");
  r.negativePrompt = "lowres";
  r.rawVisionResult = Json{{"negativeSource", "vision_fallback"},
                           {"extractedTagCount", 3},
                           {"debugEvents", {{{"step", "upload"}, {"status", "failed"}, {"message", "HTTP 500"}}}}};
  const std::vector<DetailBlock> blocks = extractionDetailBlocks(r);
  EXPECT_EQ(findBlock(blocks, "Caption full"), nullptr);  // no caption
  // Ends the test when the block is missing, since the next line dereferences the pointer.
  ASSERT_NE(findBlock(blocks, "Negative full"), nullptr);
  EXPECT_EQ(findBlock(blocks, "Negative full")->badge, "自動補完");
  EXPECT_EQ(findBlock(blocks, "vae")->text, "v.safetensors");
  // Cut after 240 characters, not bytes.
  EXPECT_EQ(findBlock(blocks, "parameters")->text, std::string(239, 'x') + "あ...");
  EXPECT_EQ(findBlock(blocks, "short")->text, "ok");
  // Raw vision entries: texts as they are, others as JSON.
  EXPECT_EQ(findBlock(blocks, "negativeSource")->text, "vision_fallback");
  EXPECT_EQ(findBlock(blocks, "extractedTagCount")->text, "3");
  // Each debug event becomes a line of step, status and message, with two spaces before the
  // message.
  EXPECT_EQ(findBlock(blocks, "Vision execution log")->text, "upload / failed  HTTP 500");
  EXPECT_EQ(findBlock(blocks, "Prompt refinement categories"), nullptr);
}

// The state is built up step by step, and each stage relies on what the earlier ones set. The
// rules are a value computed from the state at the time of the call, so they must be computed
// again after every change.
TEST(ExtractionPanelTexts, actionRules) {
  ExtractionState s;
  VisionSetupState setup;
  ExtractionActionRules rules = extractionActionRules(s, setup);
  EXPECT_FALSE(rules.analyse);  // no image
  EXPECT_FALSE(rules.copyResult);
  // Installing a pack depends on neither an image nor a result.
  EXPECT_TRUE(rules.install);

  s.imagePath = "/i.png";
  EXPECT_TRUE(extractionActionRules(s, setup).analyse);
  s.busy = true;
  EXPECT_FALSE(extractionActionRules(s, setup).analyse);
  // Cleared again so that the checks below depend on the result alone.
  s.busy = false;

  // Settings alone can be applied, but not refined.
  s.result.status = ExtractionStatus::Partial;
  s.result.extractedSettings.steps = Json(20);
  rules = extractionActionRules(s, setup);
  EXPECT_TRUE(rules.copyResult);
  EXPECT_FALSE(rules.applyPrompts);
  EXPECT_TRUE(rules.applySettings);
  EXPECT_FALSE(rules.refine);

  // A negative prompt alone is enough for applying and refining; the positive one is still empty.
  s.result.negativePrompt = "lowres";
  rules = extractionActionRules(s, setup);
  EXPECT_TRUE(rules.applyPrompts);
  EXPECT_TRUE(rules.refine);
  EXPECT_FALSE(rules.applyRefined);
  // The refined text equals the original here. That it exists is what counts, not that it differs.
  s.result.refinedNegativePrompt = "lowres";
  EXPECT_TRUE(extractionActionRules(s, setup).applyRefined);
  EXPECT_TRUE(extractionActionRules(s, setup).copyRefined);

  // One running installation blocks the start of another.
  setup.installingPack = "wd14";
  EXPECT_FALSE(extractionActionRules(s, setup).install);

  // Space and newline count as empty, so no choice is needed, while one visible character makes it
  // necessary.
  EXPECT_FALSE(refinedApplyNeedsChoice("", " \n"));
  EXPECT_TRUE(refinedApplyNeedsChoice("", "x"));
}

// Without busy there is no progress to show, whatever else the state holds. With it, the view goes
// from steps alone to a queue position and then to a running job with a known fraction.
TEST(ExtractionPanelTexts, progressOfARunningAnalysis) {
  ExtractionState s;
  EXPECT_FALSE(analysisProgressView(s).visible);
  s.busy = true;
  for (int i = 0; i < 6; ++i) {
    s.liveSteps.push_back({"step" + std::to_string(i), VisionStepStatus::Info, "m", std::nullopt, ""});
  }
  // The second argument caps the steps shown: of step0 to step5 the first two are dropped, which
  // leaves step2 in front. With no job progress yet, the bar cannot be determinate.
  AnalysisProgressView view = analysisProgressView(s, 4);
  ASSERT_TRUE(view.visible);
  EXPECT_FALSE(view.determinate);
  EXPECT_EQ(view.steps.size(), 4u);
  EXPECT_EQ(view.steps.front(), "step2 / info  m");  // the latest four, oldest first

  // The phase keeps its default here; the queue position alone has to lead to the waiting text.
  JobProgress queued;
  queued.queuePosition = 2;
  s.jobProgress = queued;
  EXPECT_EQ(analysisProgressView(s).detail, "キュー待ち: 前に 2 件");

  JobProgress running;
  running.phase = JobPhase::Running;
  running.node = "2";
  // The bar counts in thousandths, so 0.5 becomes 500, while the text gives the same fraction as
  // 50%.
  running.fraction = 0.5;
  s.jobProgress = running;
  view = analysisProgressView(s);
  EXPECT_TRUE(view.determinate);
  EXPECT_EQ(view.value, 500);
  EXPECT_EQ(view.detail, "Node 2 · 全体 50%");
}

}  // namespace
}  // namespace varnook::frontend
