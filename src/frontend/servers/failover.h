#pragma once

// When an item goes to another server, and how a result is taken once.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "frontend/servers/server_pool.h"

namespace varnook::frontend {

enum class JobTrouble {
  ServerUnreachable,  // a request to the server failed on the network
  LostOnServer,       // the server answers but has the job neither in /queue nor in /history
  Refused,            // ComfyUI refused the graph (node_errors, HTTP 400): the graph's fault
  FailedOnServer,     // ComfyUI ran the job and reported it failed or interrupted
};

// How a failed submission is read from its JobError text: unreachable when
// the core says the server could not be reached, refused otherwise.
JobTrouble troubleOfSubmitError(const std::string& message);

// An item is sent again elsewhere only when its server failed it (not the
// graph), and only once: `resubmissions` is how often it was sent again.
bool retryElsewhere(JobTrouble trouble, int resubmissions);

// Whether a job whose /history is still empty should be given up on its
// server: the server has not answered since `silentSince` for `grace`, or a
// /queue reading taken `grace` after the submission no longer lists it.
bool jobLooksLost(const ServerHealth& health, const std::string& promptId,
                  std::chrono::steady_clock::time_point submittedAt,
                  std::optional<std::chrono::steady_clock::time_point> silentSince,
                  std::chrono::steady_clock::time_point now, std::chrono::milliseconds grace);

// The first result of each item wins; a later one (the first server finishing
// after the item was sent elsewhere) is recognised and dropped.
class ResultLedger {
 public:
  struct Claim {
    std::string serverUrl;
    std::string promptId;
  };
  // True when this is the item's first result.
  bool claim(std::size_t item, const std::string& serverUrl, const std::string& promptId);
  const Claim* winner(std::size_t item) const;

 private:
  std::map<std::size_t, Claim> claims_;
};

}  // namespace varnook::frontend
