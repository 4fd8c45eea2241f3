#pragma once

// What the panels and the run's checks read from the connection when there
// are several servers: one record whose model and node lists are the union
// over the servers that answered, so a checkpoint found on one server only is
// offered and passes validation (dispatch then sends its items there).

#include <string>
#include <vector>

#include "frontend/comfy/connection_status.h"
#include "frontend/config/app_config.h"
#include "frontend/servers/server_list.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// The first successful record with every successful record's lists merged
// (each name once, in first-seen order; missing_nodes: those no server has).
// With no success, the first record as it is; an empty list gives a default record.
ConnectionStatus poolConnectionStatus(const std::vector<ConnectionStatus>& perServer);

// The connection test of every enabled server, merged. Blocks on the core.
ConnectionStatus testPoolConnection(CoreClient& core, const Clock& clock, const std::vector<ServerEntry>& servers);

// The servers a run uses: `urls` when given (repeats dropped), else the
// configured list, unless `apiUrl` is set and names another server than the
// configured first one: then that server alone.
std::vector<ServerEntry> runServers(const AppConfig& config, const std::string& apiUrl,
                                    const std::vector<std::string>& urls);

std::size_t enabledServerCount(const std::vector<ServerEntry>& servers);

}  // namespace varnook::frontend
