/*
 * Folds the connection tests of several servers into one status and settles which servers a run
 * works with. testPoolConnection tests the enabled entries one after another and passes the
 * records to poolConnectionStatus, which starts from the first success and adds the names the
 * other successes bring. runServers takes its list from the given URLs or else from the
 * configuration.
 */
#include "frontend/servers/pool_connection.h"

#include <algorithm>
#include <set>

#include "base/api_url.h"
#include "frontend/comfy/connection_check.h"

namespace varnook::frontend {

namespace {

void mergeInto(std::vector<std::string>& into, const std::vector<std::string>& from) {
  // Seeded with the names already there, so their order stays and repeats within `from` are
  // dropped too: [a, b] with [b, c, c] gives [a, b, c].
  std::set<std::string> seen(into.begin(), into.end());
  for (const std::string& name : from) {
    if (seen.insert(name).second) into.push_back(name);
  }
}

}  // namespace

ConnectionStatus poolConnectionStatus(const std::vector<ConnectionStatus>& perServer) {
  if (perServer.empty()) return {};
  const auto first = std::find_if(perServer.begin(), perServer.end(), [](const ConnectionStatus& s) {
    return s.last_status == ConnectionState::Success;
  });
  if (first == perServer.end()) return perServer.front();
  // Fields that are not merged below keep this record's values. The loop meets the same record
  // again, which adds nothing.
  ConnectionStatus merged = *first;
  std::set<std::string> available;
  for (const ConnectionStatus& s : perServer) {
    if (s.last_status != ConnectionState::Success) continue;
    mergeInto(merged.available_nodes, s.available_nodes);
    mergeInto(merged.sampler_options, s.sampler_options);
    mergeInto(merged.scheduler_options, s.scheduler_options);
    mergeInto(merged.checkpoint_options, s.checkpoint_options);
    mergeInto(merged.diffusion_model_options, s.diffusion_model_options);
    mergeInto(merged.text_encoder_options, s.text_encoder_options);
    mergeInto(merged.vae_options, s.vae_options);
    mergeInto(merged.lora_options, s.lora_options);
  }
  available.insert(merged.available_nodes.begin(), merged.available_nodes.end());
  // Must follow the loop: only then does available_nodes hold the nodes of every server that
  // answered.
  std::erase_if(merged.missing_nodes, [&](const std::string& node) { return available.count(node) != 0; });
  return merged;
}

ConnectionStatus testPoolConnection(CoreClient& core, const Clock& clock, const std::vector<ServerEntry>& servers) {
  std::vector<ConnectionStatus> tested;
  for (const ServerEntry& s : servers) {
    if (s.enabled) tested.push_back(testComfyConnection(core, clock, s.url));
  }
  return poolConnectionStatus(tested);
}

std::vector<ServerEntry> runServers(const AppConfig& config, const std::string& apiUrl,
                                    const std::vector<std::string>& urls) {
  std::vector<ServerEntry> servers;
  if (!urls.empty()) {
    for (const std::string& url : urls) {
      if (servers.size() >= kMaxServers) break;
      // An index below the size means the URL is already listed, so a repeat takes no place under
      // kMaxServers.
      if (findServer(servers, url) < servers.size()) continue;
      ServerEntry entry;
      entry.url = normalizeApiUrl(url);
      servers.push_back(std::move(entry));
    }
    return servers;
  }
  // Entries are not filtered by `enabled` here, so callers must check it. The list needs at least
  // one entry when apiUrl is set, because front() is read.
  servers = serverListFromConfig(config);
  // Another URL than the configured first server is that server alone.
  if (!apiUrl.empty() && serverKey(apiUrl) != serverKey(servers.front().url)) {
    ServerEntry only;
    only.url = normalizeApiUrl(apiUrl);
    return {only};
  }
  return servers;
}

std::size_t enabledServerCount(const std::vector<ServerEntry>& servers) {
  return static_cast<std::size_t>(std::count_if(servers.begin(), servers.end(), [](const ServerEntry& s) { return s.enabled; }));
}

}  // namespace varnook::frontend
