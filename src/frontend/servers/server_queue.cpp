/*
 * Lists the running and waiting jobs of each enabled server and cancels a single one.
 * readServerQueues asks the servers in turn and lets queueItems turn each answer into items marked
 * as running and as ours. cancelQueueItem relies on those two marks to pick the request to send,
 * so it needs an item as it was read from that same server.
 */
#include "frontend/servers/server_queue.h"

#include <algorithm>

#include "frontend/comfy/connection_failure.h"
#include "frontend/servers/server_health.h"
#include "frontend/servers/server_pool.h"

namespace varnook::frontend {

std::vector<QueueItem> queueItems(const Json& queue, const std::string& clientId) {
  std::vector<QueueItem> items;
  for (const char* list : {"queue_running", "queue_pending"}) {
    const Json& entries = jsonMember(queue, list);
    if (!entries.is_array()) continue;
    // Marks where this list begins, so the sort below reorders only its own items and the running
    // ones stay ahead of the waiting ones.
    const std::size_t firstOfList = items.size();
    for (const Json& entry : entries) {
      if (items.size() >= kMaxQueueEntriesKept) return items;
      if (!entry.is_array() || entry.size() < 2 || !entry[1].is_string()) continue;
      QueueItem item;
      item.promptId = entry[1].get<std::string>();
      item.running = std::string_view(list) == "queue_running";
      // An entry without a numeric place keeps 0 and sorts ahead of positive numbers; the stable
      // sort leaves equal numbers in the order received.
      if (entry[0].is_number()) item.number = entry[0].get<double>();
      // The extra data is the fourth element, so shorter entries count as not ours. An empty
      // clientId claims no item at all.
      if (entry.size() > 3) item.ours = !clientId.empty() && jsonText(entry[3], "client_id") == clientId;
      items.push_back(std::move(item));
    }
    // ComfyUI lists the waiting ones in no fixed order; its numbers tell.
    std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(firstOfList), items.end(),
                     [](const QueueItem& a, const QueueItem& b) { return a.number < b.number; });
  }
  return items;
}

std::vector<ServerQueue> readServerQueues(CoreClient& core, const std::vector<ServerEntry>& servers,
                                          const std::string& clientId) {
  std::vector<ServerQueue> queues;
  for (const ServerEntry& server : servers) {
    if (!server.enabled) continue;
    ServerQueue q;
    q.serverName = serverLabel(server);
    q.serverUrl = server.url;
    const CommandReply reply = core.invokeAndWait("get_comfy_queue", Json{{"apiUrl", server.url}});
    // A server that fails still gets its row, with the reason in error and reachable left false,
    // so one bad server does not hide the others.
    if (reply.isError()) {
      q.error = connectionFailureAdvice(reply.errorMessage(), server.url, "/queue");
    } else {
      const Json parsed = parseJsonOrDiscarded(reply.value());
      if (parsed.is_object()) {
        q.reachable = true;
        q.items = queueItems(parsed, clientId);
      } else {
        q.error = notComfyAdvice(server.url);
      }
    }
    queues.push_back(std::move(q));
  }
  return queues;
}

std::string cancelQueueItem(CoreClient& core, const std::string& apiUrl, const QueueItem& item) {
  // Refused before anything is sent. Waiting items are not held to this rule: they can be removed
  // whoever submitted them.
  if (item.running && !item.ours) return "他のクライアントが実行中のジョブは中止できません。";
  const CommandReply reply =
      item.running ? core.invokeAndWait("interrupt_comfy_prompt", Json{{"apiUrl", apiUrl}, {"promptId", item.promptId}})
                   : core.invokeAndWait("delete_comfy_queue_items",
                                        Json{{"apiUrl", apiUrl}, {"promptIds", Json::array({item.promptId})}});
  if (reply.isError()) return "キャンセルできませんでした: " + reply.errorMessage();
  return {};
}

}  // namespace varnook::frontend
