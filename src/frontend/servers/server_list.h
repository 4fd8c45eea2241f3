#pragma once

// The ComfyUI servers a generation may use. The configuration's
// comfyui_api_url stays the first server (stored documents and other
// programs read it); further servers are the optional member
// "comfyui_servers", a list of {url, name, enabled, max_in_flight}. A
// document without that member is a pool of one, exactly as before.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/config/app_config.h"

namespace varnook::frontend {

inline constexpr const char* kServerListMember = "comfyui_servers";
// The first server included; entries past it are not read.
inline constexpr std::size_t kMaxServers = 16;
// Jobs one server may hold for us at once, at most.
inline constexpr int kMaxInFlightPerServer = 8;

struct ServerEntry {
  std::string url;  // as normalizeApiUrl leaves it
  std::string name;
  bool enabled = true;
  int maxInFlight = 1;

  bool operator==(const ServerEntry&) const = default;
};

// The identity of a server URL: two spellings of one server give the same
// key (scheme and host in lower case, the default port dropped, no trailing
// slash). The path is kept as written: a path prefix names another server
// behind the same host.
std::string serverKey(std::string_view url);

// The servers of a configuration document: comfyui_api_url first, then the
// list member. Entries that are not objects, have no accepted URL or repeat
// an earlier server (by serverKey) are left out; at most kMaxServers.
std::vector<ServerEntry> serverListFromConfig(const AppConfig& config);

// The configuration with `servers` stored: the first one's URL becomes
// comfyui_api_url (kept as written when it names the same server), the others
// the list member (removed when there are none). The first server is always
// enabled: comfyui_api_url has no such switch.
AppConfig withServerList(const AppConfig& config, const std::vector<ServerEntry>& servers);

// Where `url` already is in `servers` (by serverKey), or servers.size().
std::size_t findServer(const std::vector<ServerEntry>& servers, std::string_view url);

// Why `url` cannot be added to `servers` (a Japanese message), or empty.
std::string serverAddRefusal(const std::vector<ServerEntry>& servers, std::string_view url);

}  // namespace varnook::frontend
