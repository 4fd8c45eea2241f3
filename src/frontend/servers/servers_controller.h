#pragma once

// The servers of the window: the list as configured, the pool the runs use,
// the health checks while the app runs (one long task on the runner, only
// with two or more servers or while the connection tab shows the list), the
// per-server tests, the queue view's readings and its cancel. No widgets.

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/servers/server_pool.h"
#include "frontend/servers/server_queue.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

struct ServersServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TaskRunner> tasks;
  // Our jobs' client id, to tell them from other clients' in a queue.
  std::string clientId = kDefaultClientId;
  std::chrono::milliseconds healthInterval{5000};
};

class ServersController : public QObject {
  Q_OBJECT

 public:
  explicit ServersController(ServersServices services, QObject* parent = nullptr);
  ~ServersController() override;

  // The configured list (the configuration's first server first). A change
  // makes a new pool; the health checks follow the new list.
  void setServers(std::vector<ServerEntry> servers);
  const std::vector<ServerEntry>& servers() const { return servers_; }
  // The pool the runs use: null unless two or more servers are enabled.
  std::shared_ptr<ServerPool> runPool() const;
  std::size_t enabledCount() const;

  // The last reading of each server, in list order.
  const std::vector<ServerSnapshot>& snapshots() const { return snapshots_; }
  bool healthRunning() const { return health_.valid(); }
  // The names every server with a known catalogue offers, with where each is.
  PoolCatalogue catalogue() const;
  // The union as the panels' model lists (empty lists when no catalogue is known).
  ModelNameOptions modelNames() const;

  // The connection tab shows the list: the checks run while it does.
  void setListShown(bool shown);

  // Edits of the list; each announces the new list with listEdited (the shell stores it).
  // Add: the refusal (a bad URL, a server already there) or empty.
  std::string add(const std::string& url, const std::string& name);
  void remove(std::size_t server);
  void setEnabled(std::size_t server, bool enabled);
  // Checks one server now (also its catalogue), on the runner.
  void test(std::size_t server);
  bool testing(std::size_t server) const;

  // The queue view: every enabled server's queue, read on the runner.
  void refreshQueues();
  const std::vector<ServerQueue>& queues() const { return queues_; }
  bool queuesLoading() const { return queuesTask_.valid(); }
  // Cancels one listed item, then reads the queues again.
  void cancel(std::size_t queue, const QueueItem& item);
  const std::string& queueMessage() const { return queueMessage_; }

 signals:
  void changed();
  void listEdited(const std::vector<varnook::frontend::ServerEntry>& servers);
  void queuesChanged();

 private:
  void followHealth();
  void startHealth();
  void stopHealth();
  void takeSnapshots();

  ServersServices services_;
  std::vector<ServerEntry> servers_;
  std::shared_ptr<ServerPool> pool_;
  std::vector<ServerSnapshot> snapshots_;
  TaskHandle health_;
  bool listShown_ = false;
  std::vector<std::size_t> testing_;
  std::vector<ServerQueue> queues_;
  TaskHandle queuesTask_;
  std::string queueMessage_;
};

}  // namespace varnook::frontend
