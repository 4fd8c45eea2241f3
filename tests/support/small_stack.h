#pragma once

// Runs work on a thread with a small stack: 1 MB is what a Windows thread
// gets by default, so code that recurses once per level of hostile input
// overflows here as it would for users, instead of hiding behind Linux's 8 MB.

#include <QThread>
#include <exception>
#include <functional>
#include <memory>

namespace varnook::testing {

inline constexpr unsigned kWindowsDefaultStackBytes = 1024 * 1024;

// Runs `work` on its own thread with `stackBytes` of stack and waits for it;
// an exception thrown by the work is thrown again here.
inline void runOnSmallStack(const std::function<void()>& work, unsigned stackBytes = kWindowsDefaultStackBytes) {
  std::exception_ptr failure;
  std::unique_ptr<QThread> thread(QThread::create([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  }));
  thread->setStackSize(stackBytes);
  thread->start();
  thread->wait();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace varnook::testing
