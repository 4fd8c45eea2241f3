#include <gtest/gtest.h>

#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "core/platform/process_runner.h"
#include "support/temp_dir.h"

namespace varnook::core::platform {
namespace {

// A child that would hang for a minute; the runner must not wait for it.
ProcessRequest hungChild(std::chrono::milliseconds limit) {
#ifdef _WIN32
  return {"powershell", {"-NoProfile", "-Command", "Start-Sleep -Seconds 60"}, std::nullopt, limit};
#else
  return {"sh", {"-c", "echo started; exec sleep 60"}, std::nullopt, limit};
#endif
}

TEST(ProcessRunner, killsAHungChildAtItsTimeLimitAndKeepsItsOutput) {
  auto runner = systemProcessRunner();
  const auto outcome = runner->run(hungChild(std::chrono::milliseconds(300)));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->timedOut);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_NE(outcome->exitCode, 0);
  EXPECT_EQ(outcome->standardOutput.rfind("started", 0), 0u);
}

#ifndef _WIN32
TEST(ProcessRunner, killsARunningChildWhenTheApplicationCloses) {
  testing::TempDir dir;
  const std::filesystem::path marker = dir.path() / "running";
  auto runner = systemProcessRunner();
  Result<ProcessOutcome> outcome = Result<ProcessOutcome>::failure("not run");
  std::thread waiter([&] {
    outcome = runner->run({"sh", {"-c", "touch \"$0\"; exec sleep 60", marker.string()}, std::nullopt});
  });
  // Close once the child runs; the waiting thread must come back.
  while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  runner->stopAll();
  waiter.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->stopped);
  EXPECT_FALSE(outcome->timedOut);
  // Nothing new starts once closing.
  EXPECT_FALSE(runner->run(hungChild(std::chrono::milliseconds(0))));
}

// A killed child takes what it started with it: a hung git leaves no
// helper behind that still writes into the folder.
TEST(ProcessRunner, aKilledChildTakesItsOwnChildrenWithIt) {
  testing::TempDir dir;
  const std::filesystem::path pidFile = dir.path() / "grandchild";
  auto runner = systemProcessRunner();
  const auto outcome = runner->run({"sh",
                                    {"-c", "sleep 60 & echo $! > \"$0\"; wait", pidFile.string()},
                                    std::nullopt,
                                    std::chrono::milliseconds(500)});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->timedOut);
  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // Killed: gone, or a zombie waiting for whoever adopted it to reap it.
  const auto dead = [&] {
    if (::kill(grandchild, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state == "Z";
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = dead();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "pid " << grandchild << " still runs";
}
#endif

TEST(ProcessRunner, theChildSeesTheRequestedEnvironment) {
  auto runner = systemProcessRunner();
  ProcessRequest request{"sh", {"-c", "printf '%s|%s' \"$GIT_TERMINAL_PROMPT\" \"$HOME\""}, std::nullopt};
  request.environment = nonInteractiveGitEnvironment();
  const auto outcome = runner->run(request);
  ASSERT_TRUE(outcome) << outcome.error();
  // Added on top of ours: the rest of the environment is still there.
  EXPECT_EQ(outcome->standardOutput, "0|" + qEnvironmentVariable("HOME").toStdString());
}

TEST(ProcessRunner, aChildThatEndsInTimeIsUntouched) {
  auto runner = systemProcessRunner();
  const auto outcome = runner->run({"sh", {"-c", "printf ok; exit 3"}, std::nullopt, std::chrono::seconds(30)});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->exitCode, 3);
  EXPECT_EQ(outcome->standardOutput, "ok");
  EXPECT_FALSE(outcome->timedOut || outcome->stopped);
}

}  // namespace
}  // namespace varnook::core::platform
