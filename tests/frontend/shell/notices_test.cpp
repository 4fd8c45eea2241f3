#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "frontend/common/notices.h"
#include "frontend/common/notices_controller.h"
#include "support/fake_clock.h"
#include "support/scripted_dialogs.h"
#include "support/shell_fixture.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::FakeRandom;

TEST(Toasts, sameMessageReplacesTheOlderOneAtTheEnd) {
  std::vector<ToastMessage> toasts;
  toasts = withToast(toasts, "保存しました", ToastTone::Success, 1000);
  toasts = withToast(toasts, "接続失敗", ToastTone::Danger, 1100);
  toasts = withToast(toasts, "保存しました", ToastTone::Warning, 1200);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].message, "接続失敗");  // oldest first
  EXPECT_EQ(toasts[1], (ToastMessage{1200, "保存しました", ToastTone::Warning}));
  EXPECT_EQ(withoutToast(toasts, 1100).size(), 1u);
}

TEST(Toasts, idsStayUniqueWithinOneMillisecond) {
  std::vector<ToastMessage> toasts;
  toasts = withToast(toasts, "a", ToastTone::Success, 5);
  toasts = withToast(toasts, "b", ToastTone::Success, 5);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_NE(toasts[0].id, toasts[1].id);
  EXPECT_EQ(withoutToast(toasts, toasts[0].id).front().message, "b");
}

TEST(DiagnosticLog, newestFirstAtMostTwenty) {
  std::vector<std::string> log;
  for (int i = 0; i < 25; ++i) log = withDiagnosticLine(log, "line " + std::to_string(i));
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front(), "line 24");
  EXPECT_EQ(log.back(), "line 5");
}

TEST(Logs, neverShowTheUserNameAndPasswordOfAUrl) {
  const auto log = withDiagnosticLine({}, "ComfyUI接続テスト: http://me:secret@192.168.1.5:8188");
  EXPECT_EQ(log.front(), "ComfyUI接続テスト: http://***@192.168.1.5:8188");
  FakeClock clock;
  FakeRandom random({0.25});
  const auto entries = withWorkflowLogEntry(
      {}, {"", LogTone::Error, "Submit", "failed: https://a:b@h/prompt", "detail https://a:b@h/view", ""}, clock, random);
  EXPECT_EQ(entries.front().message, "failed: https://***@h/prompt");
  EXPECT_EQ(entries.front().detail, "detail https://***@h/view");
}

TEST(WorkflowLog, fillsIdAndTimeDropsRepeatsKeepsSixty) {
  FakeClock clock;
  FakeRandom random({0.25});
  std::vector<WorkflowLogEntry> log;
  log = withWorkflowLogEntry(log, {"", LogTone::Info, "Submit", "sent", std::nullopt, ""}, clock, random);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, "1800000000000-90000000");
  EXPECT_EQ(log[0].createdAt, "2027-01-15T08:00:00.000Z");

  // Same tone, source and message as the newest: dropped, even with a detail.
  clock.advance(std::chrono::milliseconds(5));
  log = withWorkflowLogEntry(log, {"", LogTone::Info, "Submit", "sent", "other detail", ""}, clock, random);
  EXPECT_EQ(log.size(), 1u);
  // A different tone is a new entry; then the old one may repeat again.
  log = withWorkflowLogEntry(log, {"", LogTone::Error, "Submit", "sent", std::nullopt, ""}, clock, random);
  log = withWorkflowLogEntry(log, {"", LogTone::Info, "Submit", "sent", std::nullopt, ""}, clock, random);
  EXPECT_EQ(log.size(), 3u);

  for (int i = 0; i < 70; ++i) {
    log = withWorkflowLogEntry(log, {"", LogTone::Info, "Generate", "n" + std::to_string(i), {}, ""}, clock, random);
  }
  ASSERT_EQ(log.size(), 60u);
  EXPECT_EQ(log.front().message, "n69");
  EXPECT_EQ(toJson(log.front())["tone"], "info");
  EXPECT_FALSE(toJson(log.front()).contains("detail"));
}

TEST(WorkflowJsonFile, savedWhereTheUserChoseOnTheRunnerOrSaysWhyNot) {
  struct Written {
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;  // directory, file name, contents
    std::string failWith;
  };
  auto written = std::make_shared<Written>();
  auto dialogs = std::make_shared<testing::ScriptedDialogs>();
  auto tasks = std::make_shared<TaskRunner>();
  WorkflowJsonFiles files{dialogs, tasks,
                          [written](const std::string& directory, const std::string& fileName,
                                    const std::string& contents) -> Result<std::string> {
                            std::lock_guard lock(written->mutex);
                            written->calls.push_back({directory, fileName, contents});
                            if (!written->failWith.empty()) return Result<std::string>::failure(written->failWith);
                            return directory + "/" + fileName;
                          }};
  NoticesController notices(std::make_shared<FakeClock>(), std::make_shared<FakeRandom>(std::vector<double>{}), nullptr, files);
  auto writes = [&] {
    std::lock_guard lock(written->mutex);
    return written->calls.size();
  };

  // Nothing built yet: no question, a warning.
  notices.saveWorkflowJson();
  EXPECT_TRUE(dialogs->asked.empty());
  ASSERT_EQ(notices.toasts().size(), 1u);
  EXPECT_EQ(notices.toasts().back().message, "Workflow JSONはまだ生成されていません。");
  EXPECT_EQ(notices.toasts().back().tone, ToastTone::Warning);

  notices.setLastWorkflowJson(R"({"3":{"class_type":"KSampler"}})");
  dialogs->saveFileAnswers = {std::string("/out/runs/Varnook_workflow.json")};
  notices.saveWorkflowJson();
  ASSERT_TRUE(testing::pumpUntil([&] { return notices.toasts().back().message == "Workflow JSONを保存しました。"; }));
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(written->calls[0], (std::vector<std::string>{"/out/runs", "Varnook_workflow.json",
                                                         R"({"3":{"class_type":"KSampler"}})"}));
  EXPECT_EQ(notices.diagnosticLog().front(), "workflow json saved: /out/runs/Varnook_workflow.json");

  // The dialog cancelled: nothing is written.
  notices.saveWorkflowJson();
  testing::pumpEvents();
  EXPECT_EQ(writes(), 1u);

  // A failed write shows its reason.
  written->failWith = "書き込めません";
  dialogs->saveFileAnswers = {std::string("Varnook_workflow.json")};
  notices.saveWorkflowJson();
  ASSERT_TRUE(testing::pumpUntil([&] { return notices.toasts().back().message == "書き込めません"; }));
  EXPECT_EQ(notices.toasts().back().tone, ToastTone::Danger);
  EXPECT_EQ(written->calls.back()[0], ".");
  tasks->shutdown();
}

}  // namespace
}  // namespace varnook::frontend
