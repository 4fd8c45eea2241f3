#include "core/detect/model_scan.h"

#include <algorithm>
#include <unordered_set>

#include "core/platform/file_io.h"
#include "core/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

struct ModelEntry {
  std::string name;
  std::string path;
};

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing, with a cheap path for the usual ASCII names.
std::string lowerCased(const std::string& s) {
  if (!isAscii(s)) return text::toLower(s);
  std::string out = s;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<ModelEntry> scanKind(const std::vector<std::string>& folders, const std::vector<std::string>& extensions) {
  std::vector<std::string> lowered;
  lowered.reserve(extensions.size());
  for (const std::string& e : extensions) lowered.push_back(lowerCased(e));

  std::vector<ModelEntry> entries;
  for (const std::string& rawFolder : folders) {
    const fs::path folder = platform::pathFromUtf8(text::trim(rawFolder));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entryError;
      if (!it->is_regular_file(entryError) || entryError) continue;
      std::string name = platform::pathToUtf8(it->path().filename());
      const std::string lowerName = lowerCased(name);
      const bool wanted = std::any_of(lowered.begin(), lowered.end(),
                                      [&](const std::string& ext) { return text::endsWith(lowerName, ext); });
      if (!wanted) continue;
      entries.push_back({std::move(name), platform::pathToUtf8(it->path())});
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ModelEntry& a, const ModelEntry& b) { return a.name < b.name; });
  // A folder listed twice yields its files twice; each path is kept once,
  // at its first place.
  std::unordered_set<std::string> seen;
  std::erase_if(entries, [&](const ModelEntry& e) { return !seen.insert(e.path).second; });
  return entries;
}

Json entriesToJson(const std::vector<ModelEntry>& entries) {
  Json list = Json::array();
  for (const ModelEntry& e : entries) list.push_back(Json{{"name", e.name}, {"path", e.path}});
  return list;
}

}  // namespace

Json scanModelLibrary(const ModelScanRequest& request) {
  const auto checkpoints = scanKind(request.checkpoints, request.checkpointExtensions);
  const auto loras = scanKind(request.loras, request.loraExtensions);
  const auto vaes = scanKind(request.vae, request.vaeExtensions);
  return Json{{"checkpoints", entriesToJson(checkpoints)},
              {"loras", entriesToJson(loras)},
              {"vaes", entriesToJson(vaes)},
              {"status", "detected"},
              {"logs",
               {"Checkpoint: " + std::to_string(checkpoints.size()) + "件",
                "LoRA: " + std::to_string(loras.size()) + "件", "VAE: " + std::to_string(vaes.size()) + "件"}},
              {"scanned_paths", {{"checkpoints", request.checkpoints}, {"loras", request.loras}, {"vae", request.vae}}}};
}

CommandReply scanModelLibraryCommand(CommandContext&, const CommandArgs& args) {
  ModelScanRequest request{args.textList("checkpoints"),          args.textList("loras"),
                           args.textList("vae"),                  args.textList("checkpointExtensions"),
                           args.textList("loraExtensions"),       args.textList("vaeExtensions")};
  return CommandReply::text(dumpJson(scanModelLibrary(request)));
}

}  // namespace varnook::core
