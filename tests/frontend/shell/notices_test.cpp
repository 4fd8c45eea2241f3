#include <gtest/gtest.h>

#include "frontend/common/notices.h"
#include "support/fake_clock.h"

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

}  // namespace
}  // namespace varnook::frontend
