// The X/Y grid's value grammar, its plan of cells, the checks before a run
// and the estimate.

#include "frontend/generation/xy_grid.h"

#include <gtest/gtest.h>

#include "frontend/config/model_library.h"

namespace varnook::frontend {
namespace {

using Values = std::vector<std::string>;

// Each row is parsed on its own and the values are compared as text, so order and formatting count
// as well as the numbers. 0.5-1 (+0.1) has to give 0.6 and 0.7 with no floating-point tail, and
// still reach the end value 1.
TEST(GridValues, listsAndRangesParseToTheirValues) {
  struct Case {
    GridAxisKind kind;
    std::string text;
    // An empty list means the text must be refused. No row can therefore expect a successful parse
    // with zero values.
    Values expected;
  };
  // A step that misses the end stops before it: 20-38 (+5) ends at 35, because 40 would pass 38. A
  // count spreads the values evenly with both ends included: 20-25 [3] is spaced by 2.5, and its
  // middle value 22.5 becomes 23. The large seed is 2^53 - 1, which must come back digit for
  // digit.
  const Case cases[] = {
      {GridAxisKind::Steps, "20, 30,40", {"20", "30", "40"}},
      {GridAxisKind::Steps, "20-40 [5]", {"20", "25", "30", "35", "40"}},
      {GridAxisKind::Steps, "20-40 (+5)", {"20", "25", "30", "35", "40"}},
      {GridAxisKind::Steps, "20-38 (+5)", {"20", "25", "30", "35"}},
      {GridAxisKind::Steps, "40-20 (-10)", {"40", "30", "20"}},
      {GridAxisKind::Steps, "20-23", {"20", "21", "22", "23"}},
      {GridAxisKind::Steps, "10, 20-30 [3]", {"10", "20", "25", "30"}},
      // Whole numbers for a whole-number setting: the spaced values are rounded.
      {GridAxisKind::Steps, "20-25 [3]", {"20", "23", "25"}},
      {GridAxisKind::Cfg, "4-7 [4]", {"4", "5", "6", "7"}},
      {GridAxisKind::Cfg, "5.5, 7.25", {"5.5", "7.25"}},
      {GridAxisKind::Cfg, "3-5 (+0.5)", {"3", "3.5", "4", "4.5", "5"}},
      {GridAxisKind::Denoise, "0.5-1 (+0.1)", {"0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
      {GridAxisKind::Seed, "1, 9007199254740991", {"1", "9007199254740991"}},
      {GridAxisKind::Steps, "\"20\", 30", {"20", "30"}},
      {GridAxisKind::Sampler, "euler, dpmpp_2m", {"euler", "dpmpp_2m"}},
      {GridAxisKind::Checkpoint, "\"a, b.safetensors\", c.safetensors", {"a, b.safetensors", "c.safetensors"}},
      {GridAxisKind::PromptReplace, "red, \"deep \"\"blue\"\"\", ", {}},  // trailing comma: empty value
      {GridAxisKind::PromptReplace, "red, \"deep \"\"blue\"\"\", \"\"", {"red", "deep \"blue\"", ""}},
      {GridAxisKind::PromptReplace, "赤い, 青い", {"赤い", "青い"}},
  };
  for (const Case& c : cases) {
    const Result<GridAxis> axis = parseGridAxis({c.kind, c.text});
    if (c.expected.empty()) {
      EXPECT_FALSE(axis) << c.text;
      continue;
    }
    ASSERT_TRUE(axis) << c.text << ": " << axis.error();
    EXPECT_EQ(axis->values, c.expected) << c.text;
  }
}

// Positions start at 1 and run over the axis's whole text, spaces included. In "20, abc" the bad
// value starts at 5, since the comma is 3 and the space is 4.
TEST(GridValues, problemsNameTheirPosition) {
  struct Case {
    GridAxisKind kind;
    std::string text;
    std::string error;
  };
  // The value limit applies to the axis as a whole and not to each range: 1-80 gives 80 values, so
  // the 30 of 1-30 would make 110, and the position points at that second range. Where two values
  // are bad, as in "二十, x", the first one is reported.
  const Case cases[] = {
      {GridAxisKind::Steps, "", "値を入れてください"},
      {GridAxisKind::Steps, "20,,30", "位置 4: 値が空です"},
      {GridAxisKind::Steps, "20, abc", "位置 5: 数値ではありません: abc"},
      {GridAxisKind::Steps, "20, 2.5", "位置 5: 整数を入れてください: 2.5"},
      {GridAxisKind::Steps, "20, 100", "位置 5: Stepsは 1〜80 の範囲です: 100"},
      {GridAxisKind::Cfg, "0.5", "位置 1: CFGは 1〜20 の範囲です: 0.5"},
      {GridAxisKind::Steps, "20-40 [1]", "位置 8: 範囲の個数は 2 以上です"},
      {GridAxisKind::Steps, "20-40 [5", "位置 7: 閉じていない [ があります"},
      {GridAxisKind::Steps, "20-40 (5)", "位置 8: ( ) の中は増分です: (+5) か (-5)"},
      {GridAxisKind::Steps, "20-40 (+0)", "位置 8: 増分は 0 より大きくしてください"},
      {GridAxisKind::Steps, "20-40 (-5)", "位置 8: 増分の向きが範囲と逆です"},
      {GridAxisKind::Steps, "20-40 x", "位置 7: 範囲の後は [個数] か (+増分) です"},
      {GridAxisKind::Steps, "20-40 [5] x", "位置 11: 余分な文字があります: x"},
      {GridAxisKind::Sampler, "euler, \"dpm", "位置 8: 閉じていない \" があります"},
      {GridAxisKind::Sampler, "\"euler\" x", "位置 9: 閉じた引用符の後は , で区切ってください"},
      {GridAxisKind::Sampler, "eu\"ler", "位置 3: 引用符は値の先頭に置いてください"},
      // Positions count characters, not bytes.
      {GridAxisKind::Steps, "二十, x", "位置 1: 数値ではありません: 二十"},
      {GridAxisKind::Cfg, "七, 5", "位置 1: 数値ではありません: 七"},
      {GridAxisKind::Steps, "20, 二", "位置 5: 数値ではありません: 二"},
      // Too many values: counted before one is made.
      {GridAxisKind::Seed, "1-1000000000000 (+1)", "位置 18: 値が多すぎます (1軸 100 個まで)"},
      {GridAxisKind::Seed, "1-10 [99999999999]", "位置 6: 値が多すぎます (1軸 100 個まで)"},
      {GridAxisKind::Steps, "1-80, 1-30", "位置 7: 値が多すぎます (1軸 100 個まで)"},
  };
  for (const Case& c : cases) {
    const Result<GridAxis> axis = parseGridAxis({c.kind, c.text});
    // This must stop the test on failure, because the next line reads the error, which exists only
    // for a refused text.
    ASSERT_FALSE(axis) << c.text;
    EXPECT_EQ(axis.error(), c.error) << c.text;
  }
  // The limit is in bytes, and this text is one byte over it. A run of plain letters has no quote,
  // comma or number to object to, so the length is what gets it refused.
  EXPECT_FALSE(parseGridAxis({GridAxisKind::Sampler, std::string(kMaxGridValueTextBytes + 1, 'a')}));
}

// The shared starting point for the plans below. Tests that need another state change their own
// copy.
GridBase baseSettings() {
  GridBase base;
  // -1 leaves the seed open, so planGrid fills in the one passed as its last argument.
  base.settings.seed = -1;
  base.settings.steps = 28;
  base.modelLibrary = Json{{"selected_checkpoint", "base.safetensors"},
                           {"detail_lora", {{"enabled", true}, {"selected", "detail.safetensors"}, {"strength", 0.7}}}};
  // "red" stands in both prompts, so a Prompt S/R axis that searches for it must change the
  // positive and the negative one.
  base.positivePrompt = "a red fox in the snow";
  base.negativePrompt = "red blur";
  return base;
}

TEST(GridPlan, cellsApplyBothValuesOverTheSameSettingsAndSeed) {
  GridRequest request{{GridAxisKind::Steps, "10, 20, 30"}, GridAxisInput{GridAxisKind::PromptReplace, "red, blue"}};
  const Result<GridPlan> plan = planGrid(request, baseSettings(), 4242);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->columns, 3);
  EXPECT_EQ(plan->rows, 2);
  ASSERT_EQ(plan->cells.size(), 6u);
  // Row by row, left to right.
  const GridCell& last = plan->cells[5];
  // Cells are found at row * columns + column, both counted from 0: 1 * 3 + 2 = 5. The places
  // shown to the user count from 1 instead.
  EXPECT_EQ(last.column, 2);
  EXPECT_EQ(last.row, 1);
  EXPECT_EQ(last.xValue, "30");
  EXPECT_EQ(last.yValue, "blue");
  EXPECT_EQ(last.settings.steps, 30);
  EXPECT_EQ(last.positivePrompt, "a blue fox in the snow");
  EXPECT_EQ(last.negativePrompt, "blue blur");
  // The first S/R value leaves the prompts as they are.
  EXPECT_EQ(plan->cells[0].positivePrompt, "a red fox in the snow");
  // The open seed is settled once for the whole plan. If cells drew their own, pictures would
  // differ for reasons other than the axis values.
  for (const GridCell& cell : plan->cells) {
    EXPECT_EQ(cell.settings.seed, 4242);
    EXPECT_TRUE(cell.settings.fixed_seed);
    EXPECT_EQ(cell.settings.generate_count, 1);
  }
}

TEST(GridPlan, eachKindSetsItsOwnField) {
  struct Case {
    GridAxisKind kind;
    std::string value;
    // Checks just the field that the kind sets. Numbers are compared with ==, so the parsed text
    // must give the same double as the literal.
    std::function<bool(const GridCell&)> holds;
  };
  const Case cases[] = {
      {GridAxisKind::Checkpoint, "other.safetensors",
       [](const GridCell& c) { return ModelLibrary::fromJson(c.modelLibrary).selectedCheckpoint == "other.safetensors"; }},
      {GridAxisKind::Sampler, "euler", [](const GridCell& c) { return c.settings.sampler_name == "euler"; }},
      {GridAxisKind::Scheduler, "simple", [](const GridCell& c) { return c.settings.scheduler == "simple"; }},
      {GridAxisKind::Steps, "12", [](const GridCell& c) { return c.settings.steps == 12; }},
      {GridAxisKind::Cfg, "7.5", [](const GridCell& c) { return c.settings.cfg == 7.5; }},
      {GridAxisKind::Seed, "77", [](const GridCell& c) { return c.settings.seed == 77; }},
      {GridAxisKind::Denoise, "0.45", [](const GridCell& c) { return c.settings.denoise == 0.45; }},
      {GridAxisKind::LoraStrength, "1.2",
       [](const GridCell& c) { return ModelLibrary::fromJson(c.modelLibrary).detailLora.strength == 1.2; }},
  };
  for (const Case& c : cases) {
    // One value and no Y axis make the smallest plan: a missing axis still counts as one row,
    // giving a single cell.
    const Result<GridPlan> plan = planGrid({{c.kind, c.value}, std::nullopt}, baseSettings(), 1);
    ASSERT_TRUE(plan) << c.value << ": " << plan.error();
    ASSERT_EQ(plan->cells.size(), 1u);
    EXPECT_TRUE(c.holds(plan->cells[0])) << gridAxisKindInfo(c.kind).id;
    EXPECT_EQ(plan->rows, 1);
  }
}

// The order of precedence is the seed axis, then a seed set in the settings, then the argument.
// The argument is 1 here, so a cell with seed 1 would show that the fallback was wrongly taken.
TEST(GridPlan, aFixedSeedIsKeptAndTheSeedAxisWins) {
  GridBase base = baseSettings();
  base.settings.seed = 99;
  Result<GridPlan> plan = planGrid({{GridAxisKind::Steps, "10, 20"}, std::nullopt}, base, 1);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cells[1].settings.seed, 99);
  plan = planGrid({{GridAxisKind::Seed, "5, 6"}, std::nullopt}, base, 1);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->cells[1].settings.seed, 6);
}

TEST(GridPlan, refusals) {
  GridBase offLora = baseSettings();
  // Only the switch changes. The selected file and its strength stay, so the refusal has to come
  // from the LoRA being off.
  offLora.modelLibrary["detail_lora"]["enabled"] = false;
  struct Case {
    GridRequest request;
    GridBase base;
    std::string error;
  };
  const Case cases[] = {
      {{{GridAxisKind::Seed, "1-100 [100]"}, GridAxisInput{GridAxisKind::Seed, "1-100 [100]"}},
       baseSettings(),
       "セルが多すぎます: 10000 セル (上限 100)"},
      {{{GridAxisKind::Steps, "1-11"}, GridAxisInput{GridAxisKind::Cfg, "1-10"}},
       baseSettings(),
       "セルが多すぎます: 110 セル (上限 100)"},
      {{{GridAxisKind::Steps, "20"}, GridAxisInput{GridAxisKind::Steps, "20, x"}},
       baseSettings(),
       "Y軸 (Steps): 位置 5: 数値ではありません: x"},
      {{{GridAxisKind::PromptReplace, "green, blue"}, std::nullopt},
       baseSettings(),
       "X軸 (Prompt S/R): 「green」はどちらのプロンプトにもありません"},
      {{{GridAxisKind::PromptReplace, "\"\", blue"}, std::nullopt},
       baseSettings(),
       "X軸 (Prompt S/R): 最初の値 (検索する文字) が空です"},
      {{{GridAxisKind::LoraStrength, "0.5, 1"}, std::nullopt}, offLora,
       "X軸 (Detail LoRA strength): Detail LoRA が有効ではありません"},
  };
  for (const Case& c : cases) {
    const Result<GridPlan> plan = planGrid(c.request, c.base, 1);
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error(), c.error);
    // gridCellCount sees the request without the base settings, so it is held to the size refusals
    // only, and must word them exactly as planGrid does. Refusals such as a search text found in
    // neither prompt need the base.
    if (c.error.rfind("セルが多すぎます", 0) == 0) {
      const Result<int> count = gridCellCount(c.request);
      ASSERT_FALSE(count);
      EXPECT_EQ(count.error(), c.error);
    }
  }
  // The limit itself is allowed: 10 * 10 = 100 cells pass, while the 11 * 10 above do not.
  EXPECT_EQ(*gridCellCount({{GridAxisKind::Steps, "1-10"}, GridAxisInput{GridAxisKind::Cfg, "1-10"}}), 100);
}

TEST(GridPlan, everyCellIsCheckedBeforeAnythingIsSent) {
  WorkflowValidationInput validation;
  validation.modelNameOptions.checkpointNames = {"base.safetensors", "other.safetensors"};
  // The base settings have this LoRA enabled, so its name is offered too and the checkpoint is
  // left as the only unknown model.
  validation.modelNameOptions.loraNames = {"detail.safetensors"};
  SamplerSchedulerOptions samplers;
  samplers.samplerOptions = {"euler", "dpmpp_2m"};
  samplers.schedulerOptions = {"karras", "normal"};
  struct Case {
    GridRequest request;
    // Empty when the plan must pass, otherwise the beginning of the expected message.
    std::optional<std::string> problem;
  };
  // A cell is named as column,row from 1. The missing checkpoint is the second Y value, so the
  // first cell in row order to use it is column 1 of row 2, hence "1,2" with Steps 10. Unknown
  // samplers and schedulers are reported against their axis instead.
  const Case cases[] = {
      {{{GridAxisKind::Checkpoint, "base.safetensors, other.safetensors"}, GridAxisInput{GridAxisKind::Steps, "10, 20"}},
       std::nullopt},
      {{{GridAxisKind::Steps, "10, 20"}, GridAxisInput{GridAxisKind::Checkpoint, "base.safetensors, missing.safetensors"}},
       "セル 1,2 (Steps 10 / Checkpoint missing.safetensors): "},
      {{{GridAxisKind::Sampler, "euler, lms"}, std::nullopt}, "X軸 (Sampler): 「lms」はComfyUIの候補にありません"},
      {{{GridAxisKind::Steps, "10"}, GridAxisInput{GridAxisKind::Scheduler, "normal, exotic"}},
       "Y軸 (Scheduler): 「exotic」はComfyUIの候補にありません"},
  };
  for (const Case& c : cases) {
    const Result<GridPlan> plan = planGrid(c.request, baseSettings(), 1);
    // Unknown names still make a plan, since planGrid is given no lists of options. They come to
    // light in gridPlanProblem.
    ASSERT_TRUE(plan) << plan.error();
    const std::optional<std::string> problem = gridPlanProblem(*plan, validation, samplers);
    if (!c.problem) {
      // The streamed text is evaluated only when the check fails, so the optional is never read
      // while empty.
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    ASSERT_TRUE(problem);
    // The cell's problem ends with the validation's own message.
    EXPECT_EQ(problem->rfind(*c.problem, 0), 0u) << *problem;
  }
}

TEST(GridEstimate, usesTheLastImageElseTheSteps) {
  const Result<GridPlan> plan =
      planGrid({{GridAxisKind::Steps, "10, 20"}, GridAxisInput{GridAxisKind::Cfg, "5, 6, 7"}}, baseSettings(), 1);
  ASSERT_TRUE(plan);
  HistoryEntry newest;
  newest.submittedAt = "2026-01-02T10:00:00.000Z";
  newest.completedAt = "2026-01-02T10:00:12.500Z";
  HistoryEntry older;
  older.submittedAt = "2026-01-02T09:00:00.000Z";
  older.completedAt = "2026-01-02T09:01:00.000Z";
  // The newest entry took 12.5 seconds and the older one 60. An average would give 36.25, so 12.5
  // shows that just the latest image counts.
  const std::optional<double> last = lastSecondsPerImage({newest, older});
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(*last, 12.5);
  const GridEstimate measured = estimateGrid(*plan, last);
  EXPECT_TRUE(measured.measured);
  // Two columns by three rows are 6 cells, and 6 * 12.5 = 75 seconds, shown as 1 minute 15.
  EXPECT_DOUBLE_EQ(measured.seconds, 75.0);
  EXPECT_EQ(gridEstimateText(6, measured), "6セル · 約1分15秒 (直近1枚 12.5秒)");

  // An entry whose times were not filled in yields no measurement, rather than zero seconds.
  EXPECT_FALSE(lastSecondsPerImage({HistoryEntry{}}));
  const GridEstimate guessed = estimateGrid(*plan, std::nullopt);
  EXPECT_FALSE(guessed.measured);
  // More steps cost more.
  const Result<GridPlan> longer =
      planGrid({{GridAxisKind::Steps, "40, 50"}, GridAxisInput{GridAxisKind::Cfg, "5, 6, 7"}}, baseSettings(), 1);
  // Both plans have six cells and the same CFG values, so the step counts alone must raise the
  // estimate.
  EXPECT_GT(estimateGrid(*longer, std::nullopt).seconds, guessed.seconds);
  EXPECT_NE(gridEstimateText(6, guessed).find("(Stepsからの目安)"), std::string::npos);
}

}  // namespace
}  // namespace varnook::frontend
