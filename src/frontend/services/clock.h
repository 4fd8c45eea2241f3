#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

// Time as the program sees it. Injected everywhere, so tests can run a
// 120-second poll limit in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
  // Sleeps like sleepFor but ends early when `signal` is stopped or nudged.
  // Test clocks move their time instead of waiting.
  virtual StopSignal::WaitEnd sleepFor(std::chrono::milliseconds duration, StopSignal& signal) {
    return signal.waitFor(duration);
  }
};

std::shared_ptr<Clock> systemClock();

// "2026-12-16T05:18:10.123Z"
std::string isoUtcMillis(std::chrono::system_clock::time_point t);

class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, 1).
  virtual double nextDouble() = 0;
  // A random version-4 UUID in lower-case text form.
  virtual std::string uuid();
};

std::shared_ptr<Random> systemRandom();

}  // namespace varnook::frontend
