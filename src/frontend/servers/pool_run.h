#pragma once

// Runs prepared items (a built graph each, its seed already in it) on a
// server pool: each item waits here until a server that can run it has a
// free slot, is submitted there, followed through /history and collected.
// A server that dies takes its item to another server once; a graph ComfyUI
// refuses is not sent elsewhere. One straight-line loop for one task on the
// TaskRunner: it blocks on the core and sleeps on the clock between polls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/servers/server_pool.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

struct PoolItem {
  Json graph;                        // sent unchanged to whichever server runs it
  std::optional<std::int64_t> seed;  // carried to the result
};

struct PoolItemResult {
  std::size_t item = 0;
  std::size_t server = 0;
  std::string serverUrl;
  std::string serverName;
  std::string promptId;
  std::optional<std::int64_t> seed;
  std::vector<FetchedOutputImage> images;
  int resubmissions = 0;  // 1 when it was sent again after its first server failed it
};

struct PoolItemFailure {
  std::size_t item = 0;
  std::string serverUrl;  // empty when no server took it
  std::string message;    // Japanese, for the user
};

struct PoolRunEvents {
  // The item was accepted by `server` as `promptId`.
  std::function<void(std::size_t item, std::size_t server, const std::string& promptId)> onSubmitted;
  // Each item ends in exactly one of these two, unless the run is stopped first.
  std::function<void(const PoolItemResult&)> onResult;
  std::function<void(const PoolItemFailure&)> onFailure;
  // A running item's progress from its server's socket (options.progress).
  // Called on the feed's thread as well as the run's: post it on.
  std::function<void(std::size_t item, std::size_t server, const JobProgress&)> onProgress;
};

struct PoolRunOptions {
  std::chrono::milliseconds pollInterval{1000};
  // How long a server may stay silent, or a job be missing from its /queue
  // and /history, before the item is sent elsewhere.
  std::chrono::milliseconds failoverGrace{30000};
  // How long an item waits while every server that could run it is down.
  std::chrono::milliseconds serverWaitLimit{120000};
  // How long one job may take on its server.
  std::chrono::milliseconds jobLimit{30 * 60 * 1000};
  // Used when there is no progress feed; with one, the feed's id.
  std::string clientId = kDefaultClientId;
  // Each job is followed on its server's socket; null: /history only.
  ProgressFeed* progress = nullptr;
};

struct PoolRunSummary {
  std::size_t completed = 0;
  std::size_t failed = 0;
  bool stopped = false;
};

// Servers whose catalogue is not known yet are checked first. On a stop,
// every job still ours is interrupted where it runs and deleted
// where it waits, on every server, and items not yet submitted are dropped.
PoolRunSummary runPoolItems(ServerPool& pool, CoreClient& core, Clock& clock, StopSignal& stop,
                            const std::vector<PoolItem>& items, const PoolRunEvents& events,
                            const PoolRunOptions& options = {});

}  // namespace varnook::frontend
