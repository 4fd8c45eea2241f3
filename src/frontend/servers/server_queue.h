#pragma once

// What waits and runs on each server, ours and other clients', as the queue
// view lists it, and cancelling one item there. Blocks on the core: for a
// task on the TaskRunner.

#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/servers/server_list.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

struct QueueItem {
  std::string promptId;
  bool running = false;
  bool ours = false;  // submitted with our client id
  double number = 0;  // ComfyUI's place number

  bool operator==(const QueueItem&) const = default;
};

struct ServerQueue {
  std::string serverName;  // the name the user gave it, else its URL
  std::string serverUrl;
  bool reachable = false;
  std::string error;  // why it could not be read
  std::vector<QueueItem> items;  // running first, then waiting by number

  bool operator==(const ServerQueue&) const = default;
};

// /queue's answer: queue_running then queue_pending, each [number, id,
// prompt, extra_data, ...]; ours when extra_data.client_id is `clientId`.
// At most kMaxQueueEntriesKept; entries without a text id are skipped.
std::vector<QueueItem> queueItems(const Json& queue, const std::string& clientId);

// Reads every enabled server's queue once.
std::vector<ServerQueue> readServerQueues(CoreClient& core, const std::vector<ServerEntry>& servers,
                                          const std::string& clientId);

// Cancels one item: a waiting one leaves the queue (POST /queue {"delete"});
// a running one is interrupted, only when it is ours (another client's job
// is theirs to stop). Empty on success, else the reason in Japanese.
std::string cancelQueueItem(CoreClient& core, const std::string& apiUrl, const QueueItem& item);

}  // namespace varnook::frontend
