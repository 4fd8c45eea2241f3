/*
 * Decisions the pool run loop asks for: how to read a failed submission, whether to resend an item
 * and when to give up a job. Only ResultLedger keeps state between calls.
 */
#include "frontend/servers/failover.h"

#include <algorithm>

#include "frontend/comfy/connection_failure.h"

namespace varnook::frontend {

JobTrouble troubleOfSubmitError(const std::string& message) {
  return showsServerUnreachable(message) ? JobTrouble::ServerUnreachable : JobTrouble::Refused;
}

bool retryElsewhere(JobTrouble trouble, int resubmissions) {
  const bool serversFault = trouble == JobTrouble::ServerUnreachable || trouble == JobTrouble::LostOnServer;
  return serversFault && resubmissions == 0;
}

bool jobLooksLost(const ServerHealth& health, const std::string& promptId,
                  std::chrono::steady_clock::time_point submittedAt,
                  std::optional<std::chrono::steady_clock::time_point> silentSince,
                  std::chrono::steady_clock::time_point now, std::chrono::milliseconds grace) {
  // Once silence is recorded, the last queue reading is ignored: with a grace of 30 s, silence
  // since t=100 gives the job up at t=130.
  if (silentSince) return now - *silentSince >= grace;
  // An earlier reading may predate the job: submitted at t=100, it needs one taken at t=130 or
  // later.
  if (health.state != ServerHealth::State::Up || health.checkedAt < submittedAt + grace) return false;
  const auto& ids = health.queuedPromptIds;
  return std::find(ids.begin(), ids.end(), promptId) == ids.end();
}

bool ResultLedger::claim(std::size_t item, const std::string& serverUrl, const std::string& promptId) {
  // emplace leaves an existing entry untouched, so the first claim stands.
  return claims_.emplace(item, Claim{serverUrl, promptId}).second;
}

const ResultLedger::Claim* ResultLedger::winner(std::size_t item) const {
  const auto found = claims_.find(item);
  return found == claims_.end() ? nullptr : &found->second;
}

}  // namespace varnook::frontend
