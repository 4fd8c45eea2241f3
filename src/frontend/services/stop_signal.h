#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnook::frontend {

// Shared between a long job and whoever may stop it. A job checks it between
// steps and sleeps on it, so a stop (or a "look again now") ends a wait early.
class StopSignal {
 public:
  void requestStop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

  bool stopRequested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Ends the current wait without stopping the job (a poll loop polls at once).
  void nudge() {
    {
      std::lock_guard lock(mutex_);
      ++nudges_;
    }
    wake_.notify_all();
  }

  enum class WaitEnd { Elapsed, Nudged, Stopped };

  // Waits up to `duration` in real time.
  WaitEnd waitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    const std::uint64_t seen = nudges_;
    const bool woke = wake_.wait_for(lock, duration, [&] { return stopped_ || nudges_ != seen; });
    if (stopped_) return WaitEnd::Stopped;
    return woke ? WaitEnd::Nudged : WaitEnd::Elapsed;
  }

  // Nudges that arrived since `mark()` was taken: a nudge that lands while the
  // job is busy between waits must not be lost.
  std::uint64_t mark() const {
    std::lock_guard lock(mutex_);
    return nudges_;
  }
  bool nudgedSince(std::uint64_t marked) const {
    std::lock_guard lock(mutex_);
    return nudges_ != marked;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::uint64_t nudges_ = 0;
};

}  // namespace varnook::frontend
