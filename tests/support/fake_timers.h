/*
 * Keeps single-shot timers in a list and runs them on the caller's thread as the test moves time
 * forward.
 */
#pragma once

#include <QPointer>
#include <algorithm>
#include <vector>

#include "frontend/services/timers.h"

namespace varnook::testing {

// Timers that fire only when the test advances them.
class FakeTimers final : public frontend::Timers {
 public:
  void singleShot(int ms, QObject* context, std::function<void()> fn) override {
    pending_.push_back({now_ + ms, seq_++, QPointer<QObject>(context), std::move(fn)});
  }

  // Moves time forward, firing every timer that falls due, in order.
  void advance(int ms) {
    const long long target = now_ + ms;
    while (true) {
      // Timers due at the same moment fire in the order they were started.
      auto next = std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      if (next == pending_.end() || next->due > target) break;
      // Taken out before it runs, because the callback may start another timer and so change the
      // list.
      Entry e = std::move(*next);
      pending_.erase(next);
      // A timer started by a callback counts from here, so it can still fire within the same
      // advance.
      now_ = e.due;
      if (e.context) e.fn();
    }
    now_ = target;
  }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  struct Entry {
    long long due;
    long long seq;
    QPointer<QObject> context;
    std::function<void()> fn;
  };
  std::vector<Entry> pending_;
  long long now_ = 0;
  long long seq_ = 0;
};

}  // namespace varnook::testing
