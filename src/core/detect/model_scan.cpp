/*
 * Builds the JSON listing of model files from caller-supplied folders and extensions.
 * scanModelLibrary runs scanKind once per kind, takes the count lines from the resulting lists,
 * then moves those lists into JSON through entriesToJson. Folders that are missing or cannot be
 * opened contribute nothing and raise no error, so an empty list does not tell a bad folder from
 * an empty one.
 */
#include "core/detect/model_scan.h"

#include <algorithm>
#include <unordered_set>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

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

// Where the last component of a joined path begins.
std::size_t fileNameStart(const std::string& path) {
#ifdef _WIN32
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.rfind('/');
#endif
  return slash == std::string::npos ? 0 : slash + 1;
}

std::vector<ModelEntry> scanKind(const std::vector<std::string>& folders, const std::vector<std::string>& extensions) {
  // Extensions are lowered once here and file names once per entry, so the match ignores case
  // while the reported name keeps its own.
  std::vector<std::string> lowered;
  lowered.reserve(extensions.size());
  for (const std::string& e : extensions) lowered.push_back(lowerCased(e));

  std::vector<ModelEntry> entries;
  for (const std::string& rawFolder : folders) {
    const fs::path folder = io::pathFromUtf8(text::trim(rawFolder));
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A listing error ends this folder only; entries already collected from it stay in the
      // result.
      if (ec) break;
      // A separate error code keeps a failed status query on one entry from looking like a failure
      // of the whole listing.
      std::error_code entryError;
      if (!it->is_regular_file(entryError) || entryError) continue;
      std::string path = io::pathToUtf8(it->path());
      std::string name = path.substr(fileNameStart(path));
      const std::string lowerName = lowerCased(name);
      const bool wanted = std::any_of(lowered.begin(), lowered.end(),
                                      [&](const std::string& ext) { return text::endsWith(lowerName, ext); });
      if (!wanted) continue;
      entries.push_back({std::move(name), std::move(path)});
    }
  }
  // Names compare bytewise, so "Zeta" sorts before "alpha". Stability keeps equal names in the
  // order their folders were given.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ModelEntry& a, const ModelEntry& b) { return a.name < b.name; });
  // A folder listed twice yields its files twice; each path is kept once,
  // at its first place.
  std::vector<bool> repeated(entries.size(), false);
  {
    // Paths compare as text, so /m/x and /m/../m/x count as two. The views point into entries, and
    // moving a short string can leave its view dangling, hence the marking pass here and the
    // separate moving pass below.
    std::unordered_set<std::string_view> seen;  // views die before anything moves
    seen.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) repeated[i] = !seen.insert(entries[i].path).second;
  }
  std::vector<ModelEntry> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!repeated[i]) kept.push_back(std::move(entries[i]));
  }
  return kept;
}

Json entriesToJson(std::vector<ModelEntry>&& entries) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(entries.size());
  for (ModelEntry& e : entries) {
    Json entry = Json::object();
    entry["name"] = std::move(e.name);
    entry["path"] = std::move(e.path);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

Json scanModelLibrary(const ModelScanRequest& request) {
  auto checkpoints = scanKind(request.checkpoints, request.checkpointExtensions);
  auto loras = scanKind(request.loras, request.loraExtensions);
  auto vaes = scanKind(request.vae, request.vaeExtensions);
  const auto countLine = [](const char* kind, std::size_t n) { return kind + std::to_string(n) + "件"; };
  // The counts must be read before entriesToJson empties the lists.
  Json logs{countLine("Checkpoint: ", checkpoints.size()), countLine("LoRA: ", loras.size()),
            countLine("VAE: ", vaes.size())};
  Json scan = Json::object();
  scan["checkpoints"] = entriesToJson(std::move(checkpoints));
  scan["loras"] = entriesToJson(std::move(loras));
  scan["vaes"] = entriesToJson(std::move(vaes));
  scan["status"] = "detected";
  scan["logs"] = std::move(logs);
  // Echoes the folder lists as received, untrimmed and including folders that were skipped. The
  // key here is "vae", while the result list above is "vaes".
  scan["scanned_paths"] = Json{{"checkpoints", request.checkpoints}, {"loras", request.loras}, {"vae", request.vae}};
  return scan;
}

CommandReply scanModelLibraryCommand(CommandContext&, const CommandArgs& args) {
  // Filled by position: three folder lists, then three extension lists, in the field order of
  // ModelScanRequest. All six share one type, so the compiler would not notice a swap.
  ModelScanRequest request{args.textList("checkpoints"),          args.textList("loras"),
                           args.textList("vae"),                  args.textList("checkpointExtensions"),
                           args.textList("loraExtensions"),       args.textList("vaeExtensions")};
  return CommandReply::text(dumpJson(scanModelLibrary(request)));
}

}  // namespace varnook::core
