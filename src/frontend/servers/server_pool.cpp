/*
 * Holds the state of each server under one mutex and picks the server for the next job. Health
 * checks feed in catalogues and health, runs report the start and end of their jobs, and choose
 * weighs all of it in one locked pass. Servers are addressed by their index, which stays fixed
 * from construction on. The failure listener is the one way the pool calls out.
 */
#include "frontend/servers/server_pool.h"

#include <algorithm>

#include "base/api_url.h"

namespace varnook::frontend {

std::string serverLabel(const ServerEntry& entry) { return entry.name.empty() ? entry.url : entry.name; }

ServerPool::ServerPool(std::vector<ServerEntry> servers) {
  std::vector<ServerEntry> kept;
  for (ServerEntry& s : servers) {
    if (kept.size() >= kMaxServers) break;
    s.url = normalizeApiUrl(s.url);
    // A URL that is not accepted is kept here, because choose names it in its reasons instead of
    // letting the server vanish.
    if (findServer(kept, s.url) < kept.size()) continue;
    s.maxInFlight = std::clamp(s.maxInFlight, 1, kMaxInFlightPerServer);
    kept.push_back(s);
  }
  // The vector is not resized and no entry is changed after this, which is why size() and entry()
  // can read without the lock.
  for (ServerEntry& s : kept) servers_.push_back(Server{std::move(s), {}, {}, {}, {}});
}

// The caller must hold the lock. With a reported queue of a, b, c and our jobs a and d, the result
// is 2: b and c. The queue is as old as the last health report, while ourJobs is current.
std::size_t ServerPool::otherJobsOf(const Server& server) const {
  std::size_t count = 0;
  for (const std::string& id : server.health.queuedPromptIds) {
    if (server.ourJobs.count(id) == 0) ++count;
  }
  return count;
}

ServerSnapshot ServerPool::snapshot(std::size_t server) const {
  std::lock_guard lock(mutex_);
  const Server& s = servers_.at(server);
  return ServerSnapshot{s.entry, s.health, s.capabilities.known, static_cast<int>(s.ourJobs.size()), otherJobsOf(s),
                        s.lastCheckpoint};
}

void ServerPool::setCapabilities(std::size_t server, ServerCapabilities capabilities) {
  std::lock_guard lock(mutex_);
  servers_.at(server).capabilities = std::move(capabilities);
}

bool ServerPool::catalogueKnown(std::size_t server) const {
  std::lock_guard lock(mutex_);
  return servers_.at(server).capabilities.known;
}

PoolCatalogue ServerPool::catalogue() const {
  std::vector<ServerCapabilities> all;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and merged after it is released, so building the union does not hold
    // up dispatch.
    for (const Server& s : servers_) all.push_back(s.capabilities);
  }
  return poolCatalogue(all);
}

void ServerPool::reportHealth(std::size_t server, ServerHealth health) {
  std::lock_guard lock(mutex_);
  servers_.at(server).health = std::move(health);
}

void ServerPool::reportUnreachable(std::size_t server, const std::string& message,
                                   std::chrono::steady_clock::time_point at) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    ServerHealth& h = servers_.at(server).health;
    h.state = ServerHealth::State::Down;
    h.checkedAt = at;
    h.message = message;
    // The old queue says nothing about a server that cannot be reached. Its device and VRAM
    // figures stay until the next health report.
    h.queuedPromptIds.clear();
    listener = onFailure_;
  }
  // Called from a copy after the lock is released: the mutex is not recursive, so a listener that
  // calls back into the pool would deadlock if it were still held.
  if (listener) listener();
}

void ServerPool::setFailureListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  onFailure_ = std::move(listener);
}

bool ServerPool::isDown(std::size_t server) const {
  std::lock_guard lock(mutex_);
  return servers_.at(server).health.state == ServerHealth::State::Down;
}

std::string ServerPool::missingOn(const Server& server, const GraphRequirements& needs) const {
  // Answered first, because against an empty catalogue every requirement would be listed as
  // missing.
  if (!server.capabilities.known) {
    return server.health.state == ServerHealth::State::Down
               ? "応答がなく、ノードとモデルの一覧を取得できていません"
               : "ノードとモデルの一覧をまだ取得できていません";
  }
  std::vector<std::string> missing;
  for (const auto& [kind, name] : needs.models) {
    if (!server.capabilities.hasModel(kind, name)) {
      missing.push_back(std::string(modelKindLabel(kind)) + "「" + name + "」");
    }
  }
  for (const std::string& node : needs.nodeClasses) {
    if (server.capabilities.nodeClasses.count(node) == 0) missing.push_back("ノード「" + node + "」");
  }
  if (missing.empty()) return {};
  std::string text;
  for (const std::string& m : missing) text += (text.empty() ? "" : "、") + m;
  return text + "がありません";
}

// Each server passes the filters in turn, and how far the best of them got decides the answer when
// none is chosen: a capable server that is up means Wait, a capable one that is down means
// AllDown, and otherwise the collected reasons go into Impossible.
DispatchChoice ServerPool::choose(const GraphRequirements& needs, const std::set<std::size_t>& excluded) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> reasons;
  bool anyCapable = false;
  bool anyUp = false;
  std::optional<std::size_t> best;
  std::size_t bestLoad = 0;
  bool bestWarm = false;
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    const Server& s = servers_[i];
    if (excluded.count(i) != 0) continue;
    const std::string label = serverLabel(s.entry);
    if (!s.entry.enabled) continue;
    if (!isAcceptedApiUrl(s.entry.url)) {
      reasons.push_back(label + ": URLが正しくありません");
      continue;
    }
    const std::string missing = missingOn(s, needs);
    if (!missing.empty()) {
      reasons.push_back(label + ": " + missing);
      continue;
    }
    // Set before the health test, so a capable server that is down leads to a later retry and not
    // to Impossible.
    anyCapable = true;
    // Only Down is passed over; a server whose health is still Unknown may be chosen once its
    // catalogue is known.
    if (s.health.state == ServerHealth::State::Down) continue;
    anyUp = true;
    // Slots count our jobs alone; other clients' jobs only raise the load below.
    if (static_cast<int>(s.ourJobs.size()) >= s.entry.maxInFlight) continue;
    const std::size_t load = otherJobsOf(s) + s.ourJobs.size();
    const bool warm = !needs.checkpoint.empty() && s.lastCheckpoint == needs.checkpoint;
    // With loads 2, 2 and 2 where only servers 1 and 2 last ran the checkpoint, server 0 is taken
    // first, server 1 replaces it as warm, and server 2 does not because the best is already warm.
    // A lower load beats warmth.
    if (!best || load < bestLoad || (load == bestLoad && warm && !bestWarm)) {
      best = i;
      bestLoad = load;
      bestWarm = warm;
    }
  }
  if (best) return DispatchChoice{DispatchChoice::Kind::Chosen, *best, {}};
  if (anyUp) return DispatchChoice{DispatchChoice::Kind::Wait, 0, {}};
  if (anyCapable) {
    return DispatchChoice{DispatchChoice::Kind::AllDown, 0, "この画像を生成できるサーバーがすべて応答していません。"};
  }
  std::string message = "この画像を生成できるサーバーがありません。";
  // No reasons were collected when the servers were all disabled or excluded, since those are
  // skipped without one.
  if (reasons.empty()) message += "有効なサーバーがありません。";
  for (const std::string& r : reasons) message += "\n" + r;
  return DispatchChoice{DispatchChoice::Kind::Impossible, 0, message};
}

void ServerPool::jobStarted(std::size_t server, const std::string& promptId) {
  std::lock_guard lock(mutex_);
  servers_.at(server).ourJobs.insert(promptId);
}

void ServerPool::jobEnded(std::size_t server, const std::string& promptId, const std::string& checkpoint) {
  std::lock_guard lock(mutex_);
  Server& s = servers_.at(server);
  // The ids form a set, so ending a job twice or ending an unknown one frees nothing extra.
  s.ourJobs.erase(promptId);
  if (!checkpoint.empty()) s.lastCheckpoint = checkpoint;
}

}  // namespace varnook::frontend
