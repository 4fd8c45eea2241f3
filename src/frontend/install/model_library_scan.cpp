/*
 * Works out which folders may hold checkpoints, LoRAs and VAEs, has the core scan them and turns
 * its answer into one record. The configuration gives three folder lists, which go out in the
 * request and are put into the record as the scanned paths. The core's lists are kept as they
 * came, and the status is worked out here from their sizes. A failed request or unreadable answer
 * gives a record of the same kind with empty lists, so callers look at the status.
 */
#include "frontend/install/model_library_scan.h"

#include <algorithm>

#include "base/stability_matrix_layout.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"

namespace varnook::frontend {

namespace {

const Json kCheckpointExtensions = {".safetensors", ".ckpt", ".pt"};
const Json kLoraExtensions = {".safetensors", ".pt"};
const Json kVaeExtensions = {".safetensors", ".pt", ".vae.pt"};

// Cuts at each ";", trims the pieces and drops blank ones: "a; ;b" gives "a" and "b". The loop
// also runs with start equal to the size, which handles the empty piece after a closing ";" and
// ends because start then passes the size.
std::vector<std::string> splitFolders(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find(';', start), text.size());
    if (std::string piece = text::trim(std::string_view(text).substr(start, end - start)); !piece.empty()) {
      pieces.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return pieces;
}

// Gathers the candidates in priority order and keeps the first of equal ones, so a custom folder
// that repeats the stored one adds nothing. Folders are compared as exact text: two spellings of
// one folder both stay.
std::vector<std::string> folderList(const std::string& stored, const std::string& custom, const std::string& base,
                                    char separator, const std::vector<const char*>& standard) {
  std::vector<std::string> all{stored};
  for (std::string& piece : splitFolders(custom)) all.push_back(std::move(piece));
  // No root: the standard folders are unknown.
  if (!base.empty()) {
    for (const char* relative : standard) all.push_back(text::joinRelativePath(base, separator, relative));
  }
  std::vector<std::string> list;
  for (std::string& folder : all) {
    if (folder.empty() || std::find(list.begin(), list.end(), folder) != list.end()) continue;
    list.push_back(std::move(folder));
  }
  return list;
}

// The key here is "vae", while the list of found files in the same record is "vaes".
Json scannedPaths(const ModelScanFolders& folders) {
  return Json{{"checkpoints", folders.checkpoints}, {"loras", folders.loras}, {"vae", folders.vae}};
}

Json emptyScan(const char* status, std::vector<std::string> logs, const ModelScanFolders& folders) {
  return Json{{"checkpoints", Json::array()}, {"loras", Json::array()}, {"vaes", Json::array()},
              {"status", status},             {"logs", std::move(logs)}, {"scanned_paths", scannedPaths(folders)}};
}

// A missing key or a value that is not an array counts as 0, so an incomplete answer from the core
// can still be added up.
std::size_t listSize(const Json& doc, const char* key) {
  const Json& list = jsonMember(doc, key);
  return list.is_array() ? list.size() : 0;
}

}  // namespace

ModelScanFolders modelScanFolders(const AppConfig& config) {
  // The separator is taken from the root without its trailing ones.
  const std::string base = text::trimTrailingSeparators(jsonText(config, "stability_matrix_root_path"));
  const char separator = text::separatorUsedBy(base);
  const Json& detected = jsonMember(config, "detected_paths");
  const ModelLibrary library = ModelLibrary::fromJson(jsonMember(config, "model_library"));
  const ModelScanStandardFolders& standard = modelScanStandardFolders();
  ModelScanFolders folders;
  folders.checkpoints = folderList(jsonText(detected, "checkpoints"), library.customCheckpointFolder, base, separator,
                                   standard.checkpoints);
  folders.loras = folderList(jsonText(detected, "loras"), library.customLoraFolder, base, separator, standard.loras);
  folders.vae = folderList(jsonText(detected, "vae"), library.customVaeFolder, base, separator, standard.vae);
  return folders;
}

Json scanModelLibrary(CoreClient& core, const AppConfig& config) {
  const ModelScanFolders folders = modelScanFolders(config);
  const CommandReply reply = core.invokeAndWait("scan_model_library",
                                                 Json{{"checkpoints", folders.checkpoints},
                                                      {"loras", folders.loras},
                                                      {"vae", folders.vae},
                                                      {"checkpointExtensions", kCheckpointExtensions},
                                                      {"loraExtensions", kLoraExtensions},
                                                      {"vaeExtensions", kVaeExtensions}});
  if (reply.isError()) return emptyScan("error", {reply.errorMessage()}, folders);
  // A reply without text becomes null and broken JSON a discarded value. Neither is an object, so
  // both end in the error record below.
  Json scan = reply.isText() ? parseJsonOrDiscarded(reply.value()) : Json();
  if (!scan.is_object()) return emptyScan("error", {"モデルライブラリのスキャンに失敗しました。"}, folders);
  // One file of any kind is enough: 0 checkpoints, 2 LoRAs and 0 VAEs make 2 and "detected". Only
  // a total of 0 is "missing".
  const std::size_t total = listSize(scan, "checkpoints") + listSize(scan, "loras") + listSize(scan, "vaes");
  scan["status"] = total > 0 ? "detected" : "missing";
  scan["scanned_paths"] = scannedPaths(folders);
  return scan;
}

}  // namespace varnook::frontend
