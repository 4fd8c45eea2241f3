#pragma once

// The servers of one application run and what is known about each: its
// catalogue, its last health check, the jobs we have on it. Dispatch picks a
// server for an item from this. Shared by the run (a task) and the health
// checks (another task): every member function takes the pool's lock, and
// none blocks on anything else.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/servers/graph_requirements.h"
#include "frontend/servers/server_capabilities.h"
#include "frontend/servers/server_list.h"

namespace varnook::frontend {

// What the last light check of a server found.
struct ServerHealth {
  enum class State { Unknown, Up, Down };
  State state = State::Unknown;
  std::chrono::steady_clock::time_point checkedAt{};
  std::optional<std::int64_t> responseMs;
  // The prompt ids /queue listed, running and waiting (ours and other clients').
  std::vector<std::string> queuedPromptIds;
  std::string device;                    // the first device's name, from /system_stats
  std::optional<std::int64_t> vramTotal;  // bytes
  std::optional<std::int64_t> vramFree;
  std::string message;  // why it is down

  bool operator==(const ServerHealth&) const = default;
};

// The outcome of a dispatch question.
struct DispatchChoice {
  enum class Kind {
    Chosen,      // `server` takes the item now
    Wait,        // a server that can run it is busy: ask again later
    AllDown,     // every server that could run it is down: ask again later
    Impossible,  // no enabled server has what the item needs (`message` says what is missing where)
  };
  Kind kind = Kind::Wait;
  std::size_t server = 0;
  std::string message;
};

// One server as the views show it.
struct ServerSnapshot {
  ServerEntry entry;
  ServerHealth health;
  bool catalogueKnown = false;
  int ourJobs = 0;
  std::size_t otherJobs = 0;  // entries of its last /queue that are not ours
  std::string lastCheckpoint;
};

class ServerPool {
 public:
  // Repeats (by serverKey) past the first of each and entries past
  // kMaxServers are dropped: one server is never dispatched to twice.
  explicit ServerPool(std::vector<ServerEntry> servers);

  std::size_t size() const { return servers_.size(); }
  const ServerEntry& entry(std::size_t server) const { return servers_.at(server).entry; }
  ServerSnapshot snapshot(std::size_t server) const;

  void setCapabilities(std::size_t server, ServerCapabilities capabilities);
  bool catalogueKnown(std::size_t server) const;
  PoolCatalogue catalogue() const;

  void reportHealth(std::size_t server, ServerHealth health);
  // A request of a job failed because the server cannot be reached: it is
  // down from now on until a health check finds it again, and the failure
  // listener is told (the health checks look again at once).
  void reportUnreachable(std::size_t server, const std::string& message, std::chrono::steady_clock::time_point at);
  void setFailureListener(std::function<void()> listener);
  bool isDown(std::size_t server) const;

  // An enabled, healthy server with a free slot that has every node class
  // and model of `needs`: the one with the fewest jobs (other clients'
  // queue plus ours), the one that last ran the same checkpoint among
  // equals, then the first. `excluded` servers are not considered at all.
  DispatchChoice choose(const GraphRequirements& needs, const std::set<std::size_t>& excluded = {}) const;

  // Our job `promptId` holds a slot on `server` from submission to its end.
  void jobStarted(std::size_t server, const std::string& promptId);
  // `checkpoint`: what the job loaded (empty to leave the server's as it was).
  void jobEnded(std::size_t server, const std::string& promptId, const std::string& checkpoint);

 private:
  struct Server {
    ServerEntry entry;
    ServerCapabilities capabilities;
    ServerHealth health;
    std::set<std::string> ourJobs;
    std::string lastCheckpoint;
  };
  std::size_t otherJobsOf(const Server& server) const;
  std::string missingOn(const Server& server, const GraphRequirements& needs) const;

  mutable std::mutex mutex_;
  std::vector<Server> servers_;
  std::function<void()> onFailure_;
};

// The name the user gave the server, else its URL.
std::string serverLabel(const ServerEntry& entry);

}  // namespace varnook::frontend
