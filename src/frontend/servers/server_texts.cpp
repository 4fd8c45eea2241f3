/*
 * Turns one server's snapshot into what the list displays: a state label, a tone word, a name and
 * a detail line. The functions keep no state, and the enabled flag is checked before health, so a
 * disabled server never shows an old reading.
 */
#include "frontend/servers/server_texts.h"

#include <cstdio>

namespace varnook::frontend {

std::string serverStateText(const ServerSnapshot& server) {
  if (!server.entry.enabled) return "無効";
  switch (server.health.state) {
    case ServerHealth::State::Up:
      return "接続中";
    case ServerHealth::State::Down:
      return "停止";
    case ServerHealth::State::Unknown:
      // Leaves the switch for the shared return below; having no default lets compilers warn about
      // an unhandled new state.
      break;
  }
  return "未確認";
}

const char* serverStateTone(const ServerSnapshot& server) {
  if (!server.entry.enabled) return "missing";
  switch (server.health.state) {
    case ServerHealth::State::Up:
      return "success";
    case ServerHealth::State::Down:
      return "failure";
    case ServerHealth::State::Unknown:
      break;
  }
  return "missing";
}

std::string serverDisplayName(const ServerEntry& entry, std::size_t index) {
  if (!entry.name.empty()) return entry.name;
  // The index counts from zero, so index 1 gives "サーバー 2".
  return index == 0 ? std::string("メイン") : "サーバー " + std::to_string(index + 1);
}

std::string gigabytesText(std::int64_t bytes) {
  char buffer[32];
  // Dividing as double keeps the fraction: 1610612736 bytes give "1.5 GB".
  std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  return buffer;
}

std::string serverDetailText(const ServerSnapshot& server) {
  const ServerHealth& h = server.health;
  if (!server.entry.enabled || h.state != ServerHealth::State::Up) return {};
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : " · ") + part; };
  if (h.responseMs) add("応答 " + std::to_string(*h.responseMs) + " ms");
  add("キュー " + std::to_string(h.queuedPromptIds.size()));
  if (!h.device.empty()) add(h.device);
  // Without a free figure only the total appears, as in "VRAM 24.0 GB".
  if (h.vramTotal && *h.vramTotal > 0) {
    add("VRAM " + (h.vramFree ? gigabytesText(*h.vramFree) + " 空き / " : std::string()) + gigabytesText(*h.vramTotal));
  }
  return text;
}

}  // namespace varnook::frontend
