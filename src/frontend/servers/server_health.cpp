/*
 * Asks each server for its system stats and queue through the core, one after another, and stores
 * the outcome in the pool. The stats answer alone decides between up and down; the queue only adds
 * load information. The catalogue is read in the same pass when the pool has none or the server
 * was down before. A loop repeats the pass until its signal stops, and a nudge cuts the wait
 * between passes short.
 */
#include "frontend/servers/server_health.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/connection_failure.h"

namespace varnook::frontend {

namespace {

std::optional<std::int64_t> byteCount(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double n = value.get<double>();
  // Written as a negation so that NaN, which fails both comparisons, is refused too. The upper
  // bound stays below 2^63 (about 9.22e18), which keeps the cast to int64 defined; a fraction is
  // cut off.
  if (!(n >= 0 && n < 9.0e18)) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// Starts from an empty record, so a down server keeps no queue, device or response time from an
// earlier check.
ServerHealth down(const Clock& clock, std::string message) {
  ServerHealth h;
  h.state = ServerHealth::State::Down;
  h.checkedAt = clock.monotonicNow();
  h.message = std::move(message);
  return h;
}

}  // namespace

std::vector<std::string> queuedPromptIds(const Json& queue) {
  std::vector<std::string> ids;
  for (const char* list : {"queue_running", "queue_pending"}) {
    const Json& items = jsonMember(queue, list);
    if (!items.is_array()) continue;
    for (const Json& item : items) {
      // The limit covers both lists together, and running entries come first, so a long queue
      // loses waiting entries before running ones.
      if (ids.size() >= kMaxQueueEntriesKept) return ids;
      if (item.is_array() && item.size() > 1 && item[1].is_string()) ids.push_back(item[1].get<std::string>());
    }
  }
  return ids;
}

void readSystemStats(const Json& stats, ServerHealth& health) {
  const Json& devices = jsonMember(stats, "devices");
  if (!devices.is_array() || devices.empty()) return;
  health.device = text::firstCodePoints(jsonText(devices[0], "name"), 100);
  health.vramTotal = byteCount(jsonMember(devices[0], "vram_total"));
  health.vramFree = byteCount(jsonMember(devices[0], "vram_free"));
}

ServerHealth checkServerHealth(CoreClient& core, const Clock& clock, const std::string& apiUrl) {
  const auto started = clock.monotonicNow();
  const CommandReply stats = core.invokeAndWait("get_comfy_system_stats", Json{{"apiUrl", apiUrl}});
  if (stats.isError()) return down(clock, connectionFailureAdvice(stats.errorMessage(), apiUrl, "/system_stats"));
  const Json statsJson = parseJsonOrDiscarded(stats.value());
  if (!statsJson.is_object()) return down(clock, notComfyAdvice(apiUrl));
  ServerHealth h;
  h.state = ServerHealth::State::Up;
  // Taken before the queue request, so the figure covers the stats round trip only.
  h.responseMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started).count();
  readSystemStats(statsJson, h);
  // A server without a readable /queue is still up; it just counts as idle.
  const CommandReply queue = core.invokeAndWait("get_comfy_queue", Json{{"apiUrl", apiUrl}});
  // Text that does not parse, or is not an object with the two lists, simply yields no ids.
  if (queue.isText()) h.queuedPromptIds = queuedPromptIds(parseJsonOrDiscarded(queue.value()));
  h.checkedAt = clock.monotonicNow();
  return h;
}

Result<ServerCapabilities> readServerCapabilities(CoreClient& core, const std::string& apiUrl) {
  Result<Json> catalogue = fetchObjectInfo(core, apiUrl);
  if (!catalogue) return Result<ServerCapabilities>::failure(catalogue.error());
  return capabilitiesFromObjectInfo(*catalogue);
}

namespace {

void checkServers(ServerPool& pool, CoreClient& core, const Clock& clock, bool onlyWithoutCatalogue) {
  for (std::size_t i = 0; i < pool.size(); ++i) {
    // The reference can be held across the blocking calls below because the pool changes neither
    // its list of servers nor their entries after construction.
    const ServerEntry& entry = pool.entry(i);
    if (!entry.enabled || (onlyWithoutCatalogue && pool.catalogueKnown(i))) continue;
    // Read before reportHealth replaces the state, otherwise a server that has just come back
    // could not be told from one that was up all along.
    const bool wasDown = pool.isDown(i);
    ServerHealth health = checkServerHealth(core, clock, entry.url);
    const bool up = health.state == ServerHealth::State::Up;
    // A server that comes back may have been restarted with other models.
    if (up && (wasDown || !pool.catalogueKnown(i))) {
      Result<ServerCapabilities> caps = readServerCapabilities(core, entry.url);
      // A failed read leaves the stored catalogue alone; a server that still has none is tried
      // again in the next round.
      if (caps) pool.setCapabilities(i, std::move(*caps));
    }
    // Reported after the catalogue, so that dispatch does not see a returning server as up before
    // its newly read models are in place.
    pool.reportHealth(i, std::move(health));
  }
}

}  // namespace

void checkPoolOnce(ServerPool& pool, CoreClient& core, const Clock& clock) { checkServers(pool, core, clock, false); }

void checkServersWithoutCatalogue(ServerPool& pool, CoreClient& core, const Clock& clock) {
  checkServers(pool, core, clock, true);
}

void runHealthChecks(ServerPool& pool, CoreClient& core, Clock& clock, StopSignal& signal,
                     const HealthOptions& options) {
  while (!signal.stopRequested()) {
    // A failure reported while a round runs is looked at in the next one at once.
    const std::uint64_t mark = signal.mark();
    checkPoolOnce(pool, core, clock);
    if (options.afterRound) options.afterRound();
    if (signal.nudgedSince(mark)) continue;
    // Only a stop leaves the loop; a wait that ends by time or by a nudge leads to another round.
    if (clock.sleepFor(options.interval, signal) == StopSignal::WaitEnd::Stopped) break;
  }
}

}  // namespace varnook::frontend
