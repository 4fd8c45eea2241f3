#pragma once

// The Generate action and the checkpoint comparison on a pool of servers:
// every item's seed and graph are decided first, then `runPoolItems` hands
// each item to a server as one frees up, and every result goes through the
// same result handling as a one-server run (saved, shown, recorded once),
// with the server that made it.

#include <string>
#include <vector>

#include "frontend/generation/run/run_session.h"
#include "frontend/servers/server_pool.h"

namespace varnook::frontend::run {

GenerationRunOutcome generateOnPool(RunSession& session, ServerPool& pool);

// Every checkpoint's jobs with the same seeds, spread over the pool.
// `stopAfterCurrent` ends the run at the next finished image: with several
// jobs at once there is no single current checkpoint to finish.
GenerationRunOutcome compareOnPool(RunSession& session, ServerPool& pool, const std::vector<std::string>& checkpoints,
                                   const StopSignal& stopAfterCurrent);

}  // namespace varnook::frontend::run
