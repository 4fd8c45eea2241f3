#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>

#include "frontend/shell/shell_controller.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/fake_timers.h"
#include "support/scripted_dialogs.h"

namespace varnook::testing {

// The default output folder the shells of the tests are given (in place of
// the user's pictures folder).
inline constexpr const char* kTestPicturesFolder = "/home/tester/Pictures/Varnook";

// A shell over test doubles: a scripted core, an in-memory store, scripted
// dialogs, a fake clock and timers that move only when told to.
struct ShellFixture {
  std::shared_ptr<FakeCoreClient> core = std::make_shared<FakeCoreClient>();
  std::shared_ptr<frontend::MemoryLocalStore> store = std::make_shared<frontend::MemoryLocalStore>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeRandom> random = std::make_shared<FakeRandom>(std::vector<double>{0.5});
  std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();

  ShellFixture() {
    core->reply("read_config", frontend::CommandReply::text(""));
    core->reply("write_config", frontend::CommandReply::null());
    core->reply("reset_config", frontend::CommandReply::null());
  }

  frontend::ShellServices services() const {
    frontend::ShellServices s{{}, core, store, dialogs, clock, random, timers};
    s.defaultOutputFolder = kTestPicturesFolder;
    return s;
  }
};

// Runs the event loop until `done` holds (queued core replies arrive this
// way); gives up after a few seconds so a broken test fails instead of hanging.
inline bool pumpUntil(const std::function<bool()>& done, int maxMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > maxMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void pumpEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace varnook::testing
