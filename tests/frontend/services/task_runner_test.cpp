/*
 * Checks the background task runner and the stop signal its tasks wait on. Work runs on another
 * thread, and its result is delivered on the thread of the context object, so the tests must pump
 * Qt events before they can see it. Latches hold a task at a known point while the test thread
 * stops it, destroys its receiver or shuts the runner down. The last test uses a StopSignal by
 * itself, without a runner.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

#include "frontend/services/task_runner.h"
#include "support/shell_fixture.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;

TEST(TaskRunner, deliversTheResultOnTheContextsThread) {
  TaskRunner runner;
  QObject context;
  QThread* workedOn = nullptr;
  QThread* deliveredOn = nullptr;
  std::optional<int> value;
  runner.run<int>(
      &context,
      [&](TaskControl&) {
        workedOn = QThread::currentThread();
        return 42;
      },
      [&](const TaskResult<int>& r) {
        deliveredOn = QThread::currentThread();
        value = r.value;
      });
  // The test thread owns the context, so the callback can run only while this loop processes
  // events. It sets value last, so deliveredOn is already filled in when the loop ends.
  ASSERT_TRUE(pumpUntil([&] { return value.has_value(); }));
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(deliveredOn, context.thread());
  EXPECT_NE(workedOn, context.thread());
}

TEST(TaskRunner, anExceptionBecomesAnErrorResult) {
  TaskRunner runner;
  QObject context;
  std::optional<TaskResult<int>> result;
  runner.run<int>(
      &context, [](TaskControl&) -> int { throw std::runtime_error("disk on fire"); },
      [&](const TaskResult<int>& r) { result = r; });
  ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->ok());
  // The text of the exception becomes the error unchanged, and no exception leaves the worker
  // thread.
  EXPECT_EQ(result->error, "disk on fire");
}

// The receiver dies while its task is finishing: nothing is delivered and
// nothing touches the dead object (run under the sanitizer build too).
TEST(TaskRunner, aReceiverDestroyedWhileItsTaskFinishesGetsNothing) {
  TaskRunner runner;
  auto context = std::make_unique<QObject>();
  // The two latches fix the order: the work is known to be running when the context is destroyed,
  // and it posts and returns only after that.
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> delivered{false};
  std::atomic<bool> progressDelivered{false};
  runner.run<int>(
      context.get(),
      [&](TaskControl& control) {
        started.count_down();
        release.wait();
        control.post([&] { progressDelivered = true; });
        return 1;
      },
      [&](const TaskResult<int>&) { delivered = true; });
  started.wait();
  context.reset();
  release.count_down();
  ASSERT_TRUE(pumpUntil([&] { return runner.activeCount() == 0; }));
  // Once no task is active, one more round of events gives a wrongly queued delivery the chance to
  // run and be noticed.
  pumpEvents();
  EXPECT_FALSE(delivered.load());
  EXPECT_FALSE(progressDelivered.load());
}

TEST(TaskRunner, stopReachesTheWorkAndEndsItsWaits) {
  TaskRunner runner;
  QObject context;
  std::optional<TaskResult<bool>> result;
  std::latch sleeping(1);
  TaskHandle handle = runner.run<bool>(
      &context,
      [&](TaskControl& control) {
        // The latch opens just before the wait begins, so the stop may arrive ahead of it. The
        // test passes only if such a stop is remembered and still ends the wait.
        sleeping.count_down();
        // An hour, unless stopped.
        return control.signal().waitFor(std::chrono::hours(1)) == StopSignal::WaitEnd::Stopped;
      },
      [&](const TaskResult<bool>& r) { result = r; });
  sleeping.wait();
  handle.stop();
  ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
  // Being stopped does not discard the result: the flag is set and the value returned by the work
  // is delivered too.
  EXPECT_TRUE(result->stopped);
  EXPECT_TRUE(result->value.value_or(false));
}

TEST(TaskRunner, shutdownStopsAndJoinsEveryTaskAndRefusesNewOnes) {
  TaskRunner runner;
  QObject context;
  std::atomic<int> finished{0};
  // Opens only when both tasks have started, so the runner must be able to run two at the same
  // time.
  std::latch bothRunning(2);
  for (int i = 0; i < 2; ++i) {
    runner.run<int>(&context, [&](TaskControl& control) {
      bothRunning.count_down();
      while (!control.stopRequested()) control.signal().waitFor(std::chrono::minutes(1));
      // Counted as the last step of the work. Finding 2 right after shutdown() shows that it
      // waited for the tasks and did not merely signal them.
      ++finished;
      return 0;
    });
  }
  bothRunning.wait();
  runner.shutdown();
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(runner.activeCount(), 0);

  std::atomic<bool> ran{false};
  // After shutdown the work is never run, yet the caller still gets a valid handle and needs no
  // special case for a refused task.
  TaskHandle late = runner.run<int>(&context, [&](TaskControl&) {
    ran = true;
    return 0;
  });
  pumpEvents();
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(late.valid());
}

TEST(StopSignal, aNudgeEndsAWaitWithoutStoppingAndIsSeenThroughAMark) {
  StopSignal signal;
  // Taken before the first nudge, so that nudgedSince can report nudges that came after this
  // point.
  const auto mark = signal.mark();
  std::atomic<bool> waiting{true};
  // Keeps nudging until the wait has ended, whenever the wait begins.
  std::thread nudger([&] {
    while (waiting) {
      signal.nudge();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto end = signal.waitFor(std::chrono::minutes(1));
  // Must be cleared before join(), as the nudging thread loops until it sees the change.
  waiting = false;
  nudger.join();
  EXPECT_EQ(end, StopSignal::WaitEnd::Nudged);
  EXPECT_TRUE(signal.nudgedSince(mark));
  EXPECT_FALSE(signal.stopRequested());
}

}  // namespace
}  // namespace varnook::frontend
