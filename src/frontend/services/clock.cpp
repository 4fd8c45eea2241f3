/*
 * Implements Clock and Random on the standard library's clocks and generator, and formats time
 * stamps and UUIDs. Random::uuid draws through the virtual nextDouble, so a subclass with fixed
 * numbers also gets fixed UUIDs.
 */
#include "frontend/services/clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "base/calendar_time.h"

namespace varnook::frontend {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonicNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

class SystemRandom final : public Random {
 public:
  double nextDouble() override {
    // Drawing a number changes the engine's state, so threads sharing this object must take turns.
    std::lock_guard lock(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_{std::random_device{}()};
};

}  // namespace

std::shared_ptr<Clock> systemClock() { return std::make_shared<SystemClock>(); }
std::shared_ptr<Random> systemRandom() { return std::make_shared<SystemRandom>(); }

std::string isoUtcMillis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Rounds down for times before 1970, which keeps the milliseconds in 0 to 999: -1 ms gives
  // second -1 and 999 ms, where plain division would give second 0 and -1 ms.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  const std::tm tm = utcCalendar(secs);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

std::string Random::uuid() {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    // The mask keeps the index inside the 16 digits even if nextDouble returned 1.0.
    int nibble = static_cast<int>(nextDouble() * 16) & 0xF;
    if (i == 12) nibble = 4;
    // Sets the variant bits, leaving 8, 9, a or b: a drawn 14 becomes 8 | 2, written as "a".
    if (i == 16) nibble = 8 | (nibble & 0x3);
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[nibble]);
  }
  return out;
}

}  // namespace varnook::frontend
