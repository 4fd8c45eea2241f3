/*
 * Reads the server list out of the configuration, writes it back, and decides when two URLs mean
 * the same server. serverKey gives the identity and findServer compares by it, so reading, storing
 * and adding all treat duplicates alike. The first server lives in its own member and the others
 * in a list, and both directions count it towards kMaxServers.
 */
#include "frontend/servers/server_list.h"

#include <algorithm>

#include "base/api_url.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Names are cut on a character boundary, so a stored name stays valid UTF-8.
constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxUrlBytes = 2048;

// Changes ASCII letters only, independent of the locale; the bytes of a non-ASCII host stay as
// they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

ServerEntry entryFromJson(const Json& item) {
  ServerEntry entry;
  entry.url = normalizeApiUrl(jsonText(item, "url"));
  entry.name = text::firstCodePoints(jsonText(item, "name"), kMaxNameCharacters);
  entry.enabled = jsonBool(item, "enabled", true);
  const Json& limit = jsonMember(item, "max_in_flight");
  // A missing or non-integer limit keeps the default of 1. The clamp runs in 64 bits before the
  // narrowing, so 5000000000 becomes 8 instead of wrapping.
  if (limit.is_number_integer()) {
    entry.maxInFlight = static_cast<int>(std::clamp<std::int64_t>(limit.get<std::int64_t>(), 1, kMaxInFlightPerServer));
  }
  return entry;
}

}  // namespace

std::string serverKey(std::string_view url) {
  const std::string normalized = normalizeApiUrl(url);
  const std::size_t schemeEnd = normalized.find("://");
  if (schemeEnd == std::string::npos) return normalized;
  const std::string scheme = normalized.substr(0, schemeEnd);
  const std::size_t hostStart = schemeEnd + 3;
  // Without a path the search gives npos; the minimum turns that into the string's length, which
  // leaves rest empty.
  const std::size_t pathStart = std::min(normalized.find_first_of("/?#", hostStart), normalized.size());
  std::string authority = normalized.substr(hostStart, pathStart - hostStart);
  std::string rest = normalized.substr(pathStart);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  // User info keeps its case; the host after it does not.
  const std::size_t at = authority.rfind('@');
  const std::size_t hostFrom = at == std::string::npos ? 0 : at + 1;
  for (std::size_t i = hostFrom; i < authority.size(); ++i) authority[i] = lower(authority[i]);
  const std::string defaultPort = scheme == "https" ? ":443" : ":80";
  // The colon is part of the compared suffix, so host:8080 is not mistaken for port 80. The strict
  // size test keeps an authority from being emptied completely.
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
    authority.resize(authority.size() - defaultPort.size());
  }
  // Done after the port is removed, so that example.com.:80 loses its root dot as well.
  if (!authority.empty() && authority.back() == '.') authority.pop_back();
  return scheme + "://" + authority + rest;
}

std::size_t findServer(const std::vector<ServerEntry>& servers, std::string_view url) {
  const std::string key = serverKey(url);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (serverKey(servers[i].url) == key) return i;
  }
  return servers.size();
}

std::string serverAddRefusal(const std::vector<ServerEntry>& servers, std::string_view url) {
  const std::string normalized = normalizeApiUrl(url);
  if (normalized.size() > kMaxUrlBytes || !isAcceptedApiUrl(normalized)) {
    return "サーバーのURLが正しくありません。http:// または https:// から始めてください。";
  }
  // Looked up before the limit is tested, so a full list still answers a repeated URL with the
  // entry it repeats.
  const std::size_t at = findServer(servers, normalized);
  if (at < servers.size()) return "このサーバーはすでに登録されています: " + servers[at].url;
  if (servers.size() >= kMaxServers) return "登録できるサーバーは " + std::to_string(kMaxServers) + " 台までです。";
  return {};
}

std::vector<ServerEntry> serverListFromConfig(const AppConfig& config) {
  std::vector<ServerEntry> servers;
  ServerEntry first;
  // Kept even when it is not an accepted URL: the pool reports it as such
  // rather than sending the first server's jobs somewhere else.
  first.url = normalizeApiUrl(jsonText(config, "comfyui_api_url", kDefaultApiUrl));
  // Added without any condition, so the result is never empty and index 0 is the server from
  // comfyui_api_url.
  servers.push_back(first);
  const Json& list = jsonMember(config, kServerListMember);
  if (!list.is_array()) return servers;
  for (const Json& item : list) {
    if (servers.size() >= kMaxServers) break;
    if (!item.is_object()) continue;
    ServerEntry entry = entryFromJson(item);
    if (entry.url.size() > kMaxUrlBytes || !isAcceptedApiUrl(entry.url)) continue;
    // Compared with the entries kept so far, the first server included; of two spellings the
    // earlier one wins, along with its name and limit.
    if (findServer(servers, entry.url) < servers.size()) continue;
    servers.push_back(std::move(entry));
  }
  return servers;
}

AppConfig withServerList(const AppConfig& config, const std::vector<ServerEntry>& servers) {
  // erase and access by key need an object, so any other value is replaced by an empty one.
  AppConfig next = config.is_object() ? config : Json::object();
  // An empty list removes the further servers but leaves comfyui_api_url as it was.
  if (servers.empty()) {
    next.erase(kServerListMember);
    return next;
  }
  // The stored spelling of the first server stays when it names the same server.
  if (serverKey(jsonText(next, "comfyui_api_url")) != serverKey(servers.front().url)) {
    next["comfyui_api_url"] = normalizeApiUrl(servers.front().url);
  }
  Json list = Json::array();
  // Tracks the first server plus those written, so duplicates and the limit are judged as
  // serverListFromConfig will judge them: with a limit of 16, at most 15 go into the list. Of the
  // first server only the URL is stored.
  std::vector<ServerEntry> kept{servers.front()};
  for (std::size_t i = 1; i < servers.size() && kept.size() < kMaxServers; ++i) {
    const ServerEntry& s = servers[i];
    if (findServer(kept, s.url) < kept.size()) continue;
    kept.push_back(s);
    list.push_back(Json{{"url", normalizeApiUrl(s.url)},
                        {"name", s.name},
                        {"enabled", s.enabled},
                        {"max_in_flight", std::clamp(s.maxInFlight, 1, kMaxInFlightPerServer)}});
  }
  if (list.empty()) {
    next.erase(kServerListMember);
  } else {
    next[kServerListMember] = std::move(list);
  }
  return next;
}

}  // namespace varnook::frontend
