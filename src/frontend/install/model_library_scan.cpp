#include "frontend/install/model_library_scan.h"

#include <algorithm>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

const Json kCheckpointExtensions = {".safetensors", ".ckpt", ".pt"};
const Json kLoraExtensions = {".safetensors", ".pt"};
const Json kVaeExtensions = {".safetensors", ".pt", ".vae.pt"};

std::string textAt(const Json& doc, std::initializer_list<const char*> keys) {
  const Json* node = &doc;
  for (const char* key : keys) {
    if (!node->is_object()) return {};
    const auto it = node->find(key);
    if (it == node->end()) return {};
    node = &*it;
  }
  return node->is_string() ? node->get<std::string>() : std::string();
}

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

std::vector<std::string> folderList(const std::string& stored, const std::string& custom, const std::string& base,
                                    const std::string& separator, std::initializer_list<const char*> standard) {
  std::vector<std::string> all{stored};
  for (std::string& piece : splitFolders(custom)) all.push_back(std::move(piece));
  for (const char* relative : standard) {
    if (base.empty()) continue;  // no root: the standard folders are unknown
    std::string folder = base + separator;
    for (const char* c = relative; *c; ++c) {
      if (*c == '/') {
        folder += separator;
      } else {
        folder += *c;
      }
    }
    all.push_back(std::move(folder));
  }
  std::vector<std::string> list;
  for (std::string& folder : all) {
    if (folder.empty() || std::find(list.begin(), list.end(), folder) != list.end()) continue;
    list.push_back(std::move(folder));
  }
  return list;
}

Json scannedPaths(const ModelScanFolders& folders) {
  return Json{{"checkpoints", folders.checkpoints}, {"loras", folders.loras}, {"vae", folders.vae}};
}

Json emptyScan(const char* status, std::vector<std::string> logs, const ModelScanFolders& folders) {
  return Json{{"checkpoints", Json::array()}, {"loras", Json::array()}, {"vaes", Json::array()},
              {"status", status},             {"logs", std::move(logs)}, {"scanned_paths", scannedPaths(folders)}};
}

std::size_t listSize(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

ModelScanFolders modelScanFolders(const AppConfig& config) {
  std::string base = textAt(config, {"stability_matrix_root_path"});
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  const std::string separator = base.find('\\') != std::string::npos ? "\\" : "/";
  const auto custom = [&](const char* kind) { return textAt(config, {"model_library", "custom_model_folders", kind}); };
  ModelScanFolders folders;
  folders.checkpoints = folderList(textAt(config, {"detected_paths", "checkpoints"}), custom("checkpoints"), base,
                                   separator,
                                   {"Data/Models/StableDiffusion", "Data/Models/Checkpoints", "Data/Models/checkpoints",
                                    "Data/Packages/ComfyUI/models/checkpoints"});
  folders.loras = folderList(textAt(config, {"detected_paths", "loras"}), custom("loras"), base, separator,
                             {"Data/Models/Lora", "Data/Models/LoRA", "Data/Models/loras",
                              "Data/Packages/ComfyUI/models/loras"});
  folders.vae = folderList(textAt(config, {"detected_paths", "vae"}), custom("vae"), base, separator,
                           {"Data/Models/VAE", "Data/Models/vae", "Data/Packages/ComfyUI/models/vae"});
  return folders;
}

Json scanModelLibrary(CoreClient* core, const AppConfig& config) {
  const ModelScanFolders folders = modelScanFolders(config);
  if (!core) {
    return emptyScan("browser_limited",
                     {"ブラウザ実行環境ではローカルのモデルフォルダをスキャンできません。",
                      "デスクトップアプリでは既知のフォルダのみをスキャンするため、必要に応じて手動フォルダを入力して保存してください。"},
                     folders);
  }
  const CommandReply reply = core->invokeAndWait("scan_model_library",
                                                 Json{{"checkpoints", folders.checkpoints},
                                                      {"loras", folders.loras},
                                                      {"vae", folders.vae},
                                                      {"checkpointExtensions", kCheckpointExtensions},
                                                      {"loraExtensions", kLoraExtensions},
                                                      {"vaeExtensions", kVaeExtensions}});
  if (reply.isError()) return emptyScan("error", {reply.errorMessage()}, folders);
  Json scan = reply.isText() ? parseJsonOrDiscarded(reply.value()) : Json();
  if (!scan.is_object()) return emptyScan("error", {"モデルライブラリのスキャンに失敗しました。"}, folders);
  const std::size_t total = listSize(scan, "checkpoints") + listSize(scan, "loras") + listSize(scan, "vaes");
  scan["status"] = total > 0 ? "detected" : "missing";
  scan["scanned_paths"] = scannedPaths(folders);
  return scan;
}

}  // namespace varnook::frontend
