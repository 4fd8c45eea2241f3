/*
 * Checks the helpers that turn generation state into the text shown to the user: shortened prompt
 * ids, detail lines, progress, and the validation and submit cards. The tests fill plain state
 * values by hand, call a helper and compare exact strings, so a wording change in the helpers has
 * to be made here too. Nothing is shared between tests, but within one test the same state is
 * changed step by step, so later checks rely on earlier assignments.
 */
#include "frontend/generation/output_texts.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(OutputTexts, promptIdsAreShortenedOnlyWhenLong) {
  struct Case {
    const char* id;
    const char* shown;
  };
  // The limit lies between 18 and 19 characters. A 19-character id becomes its first 8, three dots
  // and its last 6, 17 in all, so shortening does not lengthen an id. An empty id shows as a
  // placeholder.
  for (const Case& c : {Case{"", "--"}, Case{"abc", "abc"}, Case{"123456789012345678", "123456789012345678"},
                        Case{"1234567890123456789", "12345678...456789"},
                        Case{"0f5c3a2e-8d1b-4c7a-9e6f-2b4d8a1c3e5f", "0f5c3a2e...1c3e5f"}}) {
    EXPECT_EQ(shortPromptId(c.id), c.shown) << c.id;
  }
}

TEST(OutputTexts, detailsOfAnImageAndOfAClipMissingFailure) {
  OutputFetchState state;
  EXPECT_EQ(outputDetailLines(state).front().value, "生成結果はまだありません。");
  EXPECT_EQ(outputStatusText(OutputStatus::Idle).label, "未生成");
  EXPECT_EQ(outputStatusText(OutputStatus::Polling).empty, "生成結果を確認中です");

  GeneratedImage image;
  image.filename = "a b&c.png";
  image.subfolder = "x";
  image.nodeId = "9";
  image.nodeClass = "SaveImage";
  image.save.message = "自動保存OFFのため未保存です。";
  state.status = OutputStatus::Completed;
  state.message = "";
  state.image = image;
  state.usedSeed = 42;
  // The status stays Completed, so this error type has to appear as a warning row beside the
  // finished result.
  state.errorType = "clip_missing";
  // Keyed by label, so row order does not matter; a label with no row reads as an empty string and
  // fails against the expected text.
  std::map<std::string, std::string> shown;
  for (const DetailLine& l : outputDetailLines(state)) shown[l.label] = l.value;
  EXPECT_EQ(shown["Status"], "完了");
  EXPECT_EQ(shown["Node"], "9 / SaveImage");
  EXPECT_EQ(shown["Used Seed"], "42");
  EXPECT_EQ(shown["View"], "/view?filename=a%20b%26c.png&subfolder=x&type=output");
  EXPECT_EQ(shown["保存状態"], "未保存");
  EXPECT_EQ(shown["保存パス"], "自動保存OFFのため未保存です。");
  EXPECT_EQ(shown["Submitted"], "--");
  EXPECT_EQ(shown["Model warning"], "CLIPなし / Basic txt2img非対応の可能性");

  // The X/Y grid's picture is made here: it has no /view path on ComfyUI.
  state.image->source = "grid";
  // Without clearing, a View row that had vanished would still be found with its earlier path.
  shown.clear();
  for (const DetailLine& l : outputDetailLines(state)) shown[l.label] = l.value;
  EXPECT_EQ(shown["View"], "--");
}

TEST(OutputTexts, progressIsABarOnlyOnceTheJobRuns) {
  OutputFetchState preview;
  preview.status = OutputStatus::Polling;
  preview.promptId = "p1";
  preview.message = "Generating 1 / 2";
  EXPECT_FALSE(jobProgressView(std::nullopt, preview, false).visible);

  // No socket news: busy, with the run's own text.
  JobProgressView view = jobProgressView(std::nullopt, preview, true);
  EXPECT_TRUE(view.visible);
  EXPECT_FALSE(view.determinate);
  EXPECT_EQ(view.headline, "Generating 1 / 2");

  // The job's news counts only because its prompt id equals the preview's.
  JobProgress job;
  job.promptId = "p1";
  job.queuePosition = 2;
  EXPECT_EQ(jobProgressView(job, preview, true).detail, "キュー待ち: 前に 2 件");
  job.queuePosition = 0;
  EXPECT_EQ(jobProgressView(job, preview, true).detail, "キューの先頭です。まもなく開始します。");
  job.phase = JobPhase::Running;
  job.value = 12;
  job.max = 30;
  // The bar follows this fraction, not the steps: 12 / 30 would be 40%, but 0.5 gives 500 on a
  // scale of thousandths.
  job.fraction = 0.5;
  view = jobProgressView(job, preview, true);
  EXPECT_TRUE(view.determinate);
  EXPECT_EQ(view.value, 500);
  EXPECT_EQ(view.detail, "Step 12 / 30 · 全体 50%");
  // Progress of an earlier job is not shown for this one.
  job.promptId = "p0";
  EXPECT_FALSE(jobProgressView(job, preview, true).determinate);
}

TEST(OutputTexts, validationCardTakesTheWorstFinding) {
  EXPECT_EQ(validationCardText({}, false).headline, "生成できます。");
  EXPECT_EQ(validationCardText({}, false).detailsButton, "Details");
  // The lists are errors, warnings and infos. The button counts all of them, the headline's
  // included: 2 + 1 + 1 = 4.
  const WorkflowValidation v{{"e1", "e2"}, {"w"}, {"i"}};
  const ValidationCardText t = validationCardText(v, false);
  EXPECT_EQ(t.tone, "error");
  EXPECT_EQ(t.headline, "e1");
  EXPECT_EQ(t.detailsButton, "Details 4");
  EXPECT_EQ(validationCardText(v, true).detailsButton, "Detailsを閉じる");
  EXPECT_EQ(validationCardText({{}, {"w"}, {"i"}}, false).headline, "w");
}

// The rows under the headline never repeat it.
TEST(OutputTexts, validationRowsLeaveOutWhatTheHeadlineShows) {
  struct Case {
    const char* name;
    WorkflowValidation validation;
    std::vector<ValidationRow> rows;
  };
  // The first entry of the worst non-empty list becomes the headline and is left out; the rest
  // follow as errors, warnings, infos.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one error", {{"e1"}, {}, {}}, {}},
      {"errors and the rest", {{"e1", "e2"}, {"w"}, {"i"}}, {{"error", "e2"}, {"warning", "w"}, {"info", "i"}}},
      {"warnings first", {{}, {"w1", "w2"}, {"i"}}, {{"warning", "w2"}, {"info", "i"}}},
      {"infos only", {{}, {}, {"i1", "i2"}}, {{"info", "i2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validationDetailRows(c.validation), c.rows);
    for (const ValidationRow& row : validationDetailRows(c.validation)) {
      EXPECT_NE(row.text, validationCardText(c.validation, true).headline);
    }
  }
}

TEST(OutputTexts, submitCardLines) {
  EXPECT_EQ(submitCardLines(std::nullopt, false),
            (std::vector<std::string>{"GenerateでWorkflow生成からComfyUI送信まで実行します。"}));
  EXPECT_EQ(submitCardLines(std::nullopt, true),
            (std::vector<std::string>{"Generate前にValidationのerrorを確認してください。"}));
  // Blocked by the connection: the reason itself.
  EXPECT_EQ(submitCardLines(std::nullopt, true, "接続できません。"), (std::vector<std::string>{"接続できません。"}));
  SubmissionRecord r;
  r.promptId = "abc";
  r.number = 7;
  const auto lines = submitCardLines(r, false);
  // The size must hold before the lines are indexed, so a mismatch ends the test here.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "prompt_id: abc");
  EXPECT_EQ(lines[2], "queue number: 7");
}

}  // namespace
}  // namespace varnook::frontend
