/*
 * Replaces time and chance with values a test controls. Sleeping returns at once and moves the
 * clock by the time asked for, so waiting code runs without delay.
 */
#pragma once

#include <chrono>
#include <algorithm>
#include <mutex>
#include <vector>

#include "frontend/services/clock.h"

namespace varnook::testing {

// A clock that only moves when told to, or when someone sleeps on it.
class FakeClock final : public frontend::Clock {
 public:
  // Only the wall clock takes the start value; the monotonic one begins at zero.
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                         std::chrono::milliseconds{1'800'000'000'000}})
      : wall_(start) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::chrono::steady_clock::time_point monotonicNow() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  void sleepFor(std::chrono::milliseconds d) override { advance(d); }
  // A stop requested beforehand ends the wait with no time passing.
  frontend::StopSignal::WaitEnd sleepFor(std::chrono::milliseconds d, frontend::StopSignal& signal) override {
    if (signal.stopRequested()) return frontend::StopSignal::WaitEnd::Stopped;
    advance(d);
    return frontend::StopSignal::WaitEnd::Elapsed;
  }

  // Both clocks move under one lock, so they stay in step.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    wall_ += d;
    mono_ += d;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_{};
};

// Answers a fixed sequence of numbers in [0, 1), then repeats the last one.
class FakeRandom final : public frontend::Random {
 public:
  explicit FakeRandom(std::vector<double> values) : values_(std::move(values)) {}
  double nextDouble() override {
    if (values_.empty()) return 0.0;
    // With 0.2 and 0.7 the answers are 0.2, 0.7, 0.7 and so on.
    const double v = values_[std::min(next_, values_.size() - 1)];
    ++next_;
    return v;
  }

 private:
  std::vector<double> values_;
  std::size_t next_ = 0;
};

}  // namespace varnook::testing
