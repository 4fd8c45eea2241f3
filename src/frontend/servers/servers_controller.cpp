/*
 * Keeps the configured servers, their pool and the latest snapshots in step, and runs the slow
 * work as tasks on the runner. Every list edit goes through setServers, which replaces the pool
 * and restarts health checks if they are still wanted. Tasks capture the pool they began with, and
 * their callbacks compare it with the current one, so results for a replaced list are dropped.
 * Signals tell listeners when to read the state again.
 */
#include "frontend/servers/servers_controller.h"

#include <algorithm>

#include "base/api_url.h"
#include "frontend/servers/server_health.h"

namespace varnook::frontend {

ServersController::ServersController(ServersServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

ServersController::~ServersController() {
  health_.stop();
  queuesTask_.stop();
}

void ServersController::setServers(std::vector<ServerEntry> servers) {
  // The pool test lets the first call through even for an empty list, which equals the initial
  // one.
  if (servers == servers_ && pool_) return;
  servers_ = std::move(servers);
  // Dropping the old handle before the pool changes makes followHealth below start a new task on
  // the new pool.
  stopHealth();
  pool_ = std::make_shared<ServerPool>(servers_);
  testing_.clear();
  takeSnapshots();
  followHealth();
}

// The caller shares ownership, so a run keeps its pool even after setServers installs another.
std::shared_ptr<ServerPool> ServersController::runPool() const { return enabledCount() >= 2 ? pool_ : nullptr; }

std::size_t ServersController::enabledCount() const {
  return static_cast<std::size_t>(
      std::count_if(servers_.begin(), servers_.end(), [](const ServerEntry& s) { return s.enabled; }));
}

PoolCatalogue ServersController::catalogue() const { return pool_ ? pool_->catalogue() : PoolCatalogue{}; }

ModelNameOptions ServersController::modelNames() const {
  const PoolCatalogue all = catalogue();
  const auto names = [&](ServerModelKind kind) {
    std::vector<std::string> out;
    const auto it = all.models.find(kind);
    if (it == all.models.end()) return out;
    for (const auto& [name, where] : it->second) out.push_back(name);
    return out;
  };
  ModelNameOptions options;
  options.checkpointNames = names(ServerModelKind::Checkpoint);
  options.diffusionModelNames = names(ServerModelKind::DiffusionModel);
  options.textEncoderNames = names(ServerModelKind::TextEncoder);
  options.vaeNames = names(ServerModelKind::Vae);
  options.loraNames = names(ServerModelKind::Lora);
  return options;
}

void ServersController::setListShown(bool shown) {
  if (listShown_ == shown) return;
  listShown_ = shown;
  // With two or more enabled servers the checks go on when the list is hidden; with fewer they
  // stop.
  followHealth();
}

std::string ServersController::add(const std::string& url, const std::string& name) {
  const std::string refusal = serverAddRefusal(servers_, url);
  if (!refusal.empty()) return refusal;
  ServerEntry entry;
  entry.url = normalizeApiUrl(url);
  entry.name = name;
  // The edit is made on a copy because setServers compares against servers_; changed in place, the
  // list would look the same and keep the old pool.
  std::vector<ServerEntry> next = servers_;
  next.push_back(std::move(entry));
  setServers(next);
  emit listEdited(servers_);
  return {};
}

void ServersController::remove(std::size_t server) {
  // The first server is the configuration's API URL: it is edited there.
  if (server == 0 || server >= servers_.size()) return;
  std::vector<ServerEntry> next = servers_;
  next.erase(next.begin() + static_cast<std::ptrdiff_t>(server));
  setServers(next);
  emit listEdited(servers_);
}

void ServersController::setEnabled(std::size_t server, bool enabled) {
  if (server == 0 || server >= servers_.size() || servers_[server].enabled == enabled) return;
  std::vector<ServerEntry> next = servers_;
  next[server].enabled = enabled;
  setServers(next);
  emit listEdited(servers_);
}

bool ServersController::testing(std::size_t server) const {
  return std::find(testing_.begin(), testing_.end(), server) != testing_.end();
}

void ServersController::test(std::size_t server) {
  if (!pool_ || server >= servers_.size() || testing(server)) return;
  // Marks the server busy before the task starts, so a second request for it returns early until
  // the result arrives.
  testing_.push_back(server);
  emit changed();
  auto pool = pool_;
  auto core = services_.core;
  auto clock = services_.clock;
  const std::string url = servers_[server].url;
  services_.tasks->run<bool>(
      this,
      [pool, core, clock, server, url](TaskControl&) {
        if (server >= pool->size() || pool->entry(server).url != url) return false;
        ServerHealth health = checkServerHealth(*core, *clock, url);
        if (health.state == ServerHealth::State::Up) {
          // The catalogue is read only from a server that answered; if that read fails, no new
          // capabilities are set and health is still reported.
          Result<ServerCapabilities> caps = readServerCapabilities(*core, url);
          if (caps) pool->setCapabilities(server, std::move(*caps));
        }
        pool->reportHealth(server, std::move(health));
        return true;
      },
      [this, pool, server](const TaskResult<bool>&) {
        // setServers has already cleared testing_, and the same index may now mean another server,
        // so an old result must not touch it.
        if (pool != pool_) return;  // the list changed meanwhile
        std::erase(testing_, server);
        takeSnapshots();
      });
}

void ServersController::refreshQueues() {
  // The valid handle doubles as the loading flag and keeps reads from overlapping.
  if (queuesTask_.valid()) return;
  auto core = services_.core;
  const std::vector<ServerEntry> servers = servers_;
  const std::string clientId = services_.clientId;
  queuesTask_ = services_.tasks->run<std::vector<ServerQueue>>(
      this, [core, servers, clientId](TaskControl&) { return readServerQueues(*core, servers, clientId); },
      [this](const TaskResult<std::vector<ServerQueue>>& result) {
        // Cleared before the signal, so listeners see queuesLoading() as false. A failed read
        // keeps the previous queues.
        queuesTask_ = TaskHandle();
        if (result.ok()) queues_ = *result.value;
        emit queuesChanged();
      });
  emit queuesChanged();
}

void ServersController::cancel(std::size_t queue, const QueueItem& item) {
  if (queue >= queues_.size()) return;
  auto core = services_.core;
  // The address is copied because a refresh may replace queues_ while the cancel is running.
  const std::string url = queues_[queue].serverUrl;
  services_.tasks->run<std::string>(
      this, [core, url, item](TaskControl&) { return cancelQueueItem(*core, url, item); },
      [this, item](const TaskResult<std::string>& result) {
        // Three outcomes: the task's own error, an empty string meaning success, or the text
        // cancelQueueItem returned.
        queueMessage_ = !result.ok()           ? result.error
                        : result.value->empty() ? "キャンセルしました: " + item.promptId
                                                : *result.value;
        refreshQueues();
      });
}

void ServersController::followHealth() {
  // Acts only on a difference between wanted and running, so repeated calls neither start a second
  // task nor disturb the current one.
  const bool wanted = enabledCount() >= 2 || listShown_;
  if (wanted && !health_.valid()) startHealth();
  if (!wanted && health_.valid()) stopHealth();
}

void ServersController::startHealth() {
  auto pool = pool_;
  auto core = services_.core;
  auto clock = services_.clock;
  const auto interval = services_.healthInterval;
  // Ends with a stop (a new list, the tab hidden with one server) or at the
  // runner's shutdown, which stops every task.
  health_ = services_.tasks->run<bool>(
      this,
      [this, pool, core, clock, interval](TaskControl& control) {
        HealthOptions options;
        options.interval = interval;
        options.afterRound = [this, &control, pool] {
          // The round ends inside the task, so the snapshot update is posted rather than run
          // there; a pool replaced meanwhile is ignored.
          control.post([this, pool] {
            if (pool == pool_) takeSnapshots();
          });
        };
        runHealthChecks(*pool, *core, *clock, control.signal(), options);
        return true;
      },
      [this, pool](const TaskResult<bool>&) {
        // After a stop and restart on the same pool, health_ holds the new, unstopped task, and
        // the old task's late completion must leave it alone.
        if (pool == pool_ && health_.stopRequested()) health_ = TaskHandle();
      });
  TaskHandle handle = health_;
  // A reported failure nudges the task out of its wait. The listener holds a handle, not the
  // controller, because a run may keep the pool longer than the controller lives.
  pool_->setFailureListener([handle] { handle.nudge(); });
}

void ServersController::stopHealth() {
  health_.stop();
  health_ = TaskHandle();
}

void ServersController::takeSnapshots() {
  // Rebuilt whole so that positions match the pool's indexes; without a pool the list is empty,
  // and changed is still emitted.
  snapshots_.clear();
  if (pool_) {
    for (std::size_t i = 0; i < pool_->size(); ++i) snapshots_.push_back(pool_->snapshot(i));
  }
  emit changed();
}

}  // namespace varnook::frontend
