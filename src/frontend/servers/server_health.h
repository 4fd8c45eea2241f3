#pragma once

// The light check of each server: /system_stats (it answers, its device and
// VRAM) and /queue (what waits there), plus the catalogue once it answers.
// Blocks on the core: for a task on the TaskRunner, never the UI thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frontend/servers/server_pool.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

// Queue entries past this many are not kept (they still count as "many").
inline constexpr std::size_t kMaxQueueEntriesKept = 4096;

ServerHealth checkServerHealth(CoreClient& core, const Clock& clock, const std::string& apiUrl);

// The readers of the two answers: the first device's name and VRAM from
// /system_stats, and the prompt ids /queue lists (running, then waiting; at
// most kMaxQueueEntriesKept). Any JSON value; what does not fit is skipped.
void readSystemStats(const Json& stats, ServerHealth& health);
std::vector<std::string> queuedPromptIds(const Json& queue);

// The server's catalogue, read through the connection test's reader.
Result<ServerCapabilities> readServerCapabilities(CoreClient& core, const std::string& apiUrl);

// Checks every enabled server once; a server that answers and whose
// catalogue is not known yet has it read.
void checkPoolOnce(ServerPool& pool, CoreClient& core, const Clock& clock);

// checkPoolOnce for the enabled servers whose catalogue is not known yet
// (a run calls it before it dispatches, so it never depends on the health
// task having gone round once).
void checkServersWithoutCatalogue(ServerPool& pool, CoreClient& core, const Clock& clock);

struct HealthOptions {
  std::chrono::milliseconds interval{5000};
  // Called on the task's thread after every round (the views post it on).
  std::function<void()> afterRound;
};

// checkPoolOnce, then a wait of `interval`, until `signal` stops. A nudge
// (the pool's failure listener) makes it check again at once. Meant as one
// task on the runner for as long as the pool is used:
//   TaskHandle h = runner.run<bool>(owner, [&](TaskControl& c) {
//     runHealthChecks(pool, core, clock, c.signal());
//     return true;
//   });
//   pool.setFailureListener([h] { h.nudge(); });
void runHealthChecks(ServerPool& pool, CoreClient& core, Clock& clock, StopSignal& signal,
                     const HealthOptions& options = {});

}  // namespace varnook::frontend
