#pragma once

// The texts the server list shows for one server.

#include <string>

#include "frontend/servers/server_pool.h"

namespace varnook::frontend {

// "接続中", "停止", "未確認", "無効".
std::string serverStateText(const ServerSnapshot& server);
// "success", "failure", "missing": the badge's colour.
const char* serverStateTone(const ServerSnapshot& server);
// "応答 12 ms · キュー 3 · cuda:0 NVIDIA RTX 4090 · VRAM 18.6 / 24.0 GB",
// with only what is known; empty before the first reading.
std::string serverDetailText(const ServerSnapshot& server);
// The name the user gave the server; else "メイン" for the first (the API
// URL) and "サーバー N" for the others.
std::string serverDisplayName(const ServerEntry& entry, std::size_t index);
// "12.3 GB" (one decimal, 1024³ bytes a GB).
std::string gigabytesText(std::int64_t bytes);

}  // namespace varnook::frontend
