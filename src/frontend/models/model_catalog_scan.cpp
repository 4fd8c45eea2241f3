#include "frontend/models/model_catalog_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "base/io/file_io.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/generation/model_classification.h"
#include "frontend/models/model_sidecars.h"

namespace varnook::frontend {

namespace fs = std::filesystem;

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8Path(const fs::path& path) {
#ifdef _WIN32
  return text::withForwardSlashes(io::pathToUtf8(path));
#else
  return io::pathToUtf8(path);
#endif
}

std::string cleanRoot(const std::string& folder) {
  std::string trimmed = text::trim(folder);
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\') &&
         !(trimmed.size() == 3 && trimmed[1] == ':')) {
    trimmed.pop_back();
  }
  return trimmed;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> modelFileSizeAndTime(const fs::path& file) {
#ifdef _WIN32
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return std::pair(static_cast<std::int64_t>(size), fileTimeMs(time));
#else
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return std::pair(static_cast<std::int64_t>(st.st_size), ms);
#endif
}

namespace {

// The family the name gives, else the one the base model names.
std::string familyOf(const ModelEntry& entry) {
  std::string family = classifyModel(entry.fileName, entry.path).family;
  if (family != "unknown" && !family.empty()) return family;
  const std::string base = text::toLower(entry.baseModel.empty() ? entry.trainingBaseModel : entry.baseModel);
  static const std::pair<const char*, const char*> byBase[] = {
      {"pony", "pony"},         {"illustrious", "anime_sdxl"}, {"noobai", "anime_sdxl"}, {"sdxl", "sdxl"},
      {"stable-diffusion-xl", "sdxl"}, {"sd 1", "sd15"},       {"sd1", "sd15"},            {"sd_v1", "sd15"},
      {"flux", "flux"},         {"qwen", "qwen"},
  };
  for (const auto& [needle, name] : byBase) {
    if (base.find(needle) != std::string::npos) return name;
  }
  return family.empty() ? std::string("unknown") : family;
}

}  // namespace

const std::vector<std::string>& modelFileExtensions() {
  static const std::vector<std::string> extensions{".safetensors", ".ckpt", ".pt",  ".pt2", ".pth",
                                                   ".bin",         ".pkl",  ".sft", ".gguf"};
  return extensions;
}

bool isModelFileName(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = fileName.substr(dot);
  if (extension.size() > 12) return false;
  const std::string lower = asciiLower(extension);
  const auto& all = modelFileExtensions();
  return std::find(all.begin(), all.end(), lower) != all.end();
}

std::int64_t fileTimeMs(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

ModelWalk walkModelFolders(const std::vector<ModelFolder>& folders,
                           const std::function<void(const ModelScanProgress&)>& progress, StopSignal& stop,
                           const ModelWalkLimits& limits) {
  ModelWalk walk;
  std::unordered_set<std::string> seenFolders;  // canonical paths
  std::unordered_set<std::string> seenFiles;
  std::size_t entries = 0;
  bool tooMany = false;
  for (const ModelFolder& folder : folders) {
    if (stop.stopRequested()) {
      walk.stopped = true;
      break;
    }
    const std::string root = cleanRoot(folder.path);
    if (root.empty()) continue;
    const fs::path rootPath = fs::absolute(io::pathFromUtf8(root));
    const std::string rootText = utf8Path(rootPath);
    std::error_code ec;
    if (!fs::is_directory(rootPath, ec)) {
      ++walk.foldersDone;
      continue;
    }
    const fs::path canonicalRoot = fs::canonical(rootPath, ec);
    if (ec) {
      walk.notes.push_back("フォルダを開けませんでした: " + rootText);
      continue;
    }
    if (!seenFolders.insert(io::pathToUtf8(canonicalRoot)).second) {
      // The same folder listed twice (or under two kinds): walked once.
      ++walk.foldersDone;
      walk.completeRoots.push_back(rootText);
      continue;
    }
    struct Pending {
      fs::path path;
      fs::path canonical;
      std::string relative;
      int depth;
    };
    std::vector<Pending> pending{{rootPath, canonicalRoot, "", 0}};
    bool complete = true;
    bool depthCut = false;
    while (!pending.empty() && !tooMany) {
      if (stop.stopRequested()) {
        walk.stopped = true;
        complete = false;
        break;
      }
      Pending dir = std::move(pending.back());
      pending.pop_back();
      fs::directory_iterator it(dir.path, fs::directory_options::skip_permission_denied, ec);
      if (ec) {
        complete = false;
        walk.notes.push_back("フォルダを読めませんでした: " + utf8Path(dir.path) + ": " + io::describe(ec));
        continue;
      }
      auto names = std::make_shared<std::unordered_set<std::string>>();
      std::vector<std::string> modelNames;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (++entries > limits.maxEntries) {
          tooMany = true;
          break;
        }
        const fs::directory_entry& entry = *it;
        std::string name = io::pathToUtf8(entry.path().filename());
        std::error_code typeError;
        // Links are followed: a linked folder is walked, a linked file read.
        if (entry.is_directory(typeError)) {
          if (name == ".git") continue;
          if (dir.depth + 1 > limits.maxDepth) {
            depthCut = true;
            continue;
          }
          fs::path canonical = dir.canonical / entry.path().filename();
#ifdef _WIN32
          const bool linked = true;  // junctions do not always say so
#else
          const bool linked = entry.is_symlink(typeError);
#endif
          if (linked) {
            std::error_code canonicalError;
            canonical = fs::canonical(entry.path(), canonicalError);
            if (canonicalError) continue;
          }
          if (!seenFolders.insert(io::pathToUtf8(canonical)).second) {
            if (linked) walk.notes.push_back("一度たどったフォルダへのリンクは飛ばしました: " + utf8Path(entry.path()));
            continue;
          }
          pending.push_back({entry.path(), std::move(canonical),
                             dir.relative.empty() ? name : dir.relative + "/" + name, dir.depth + 1});
          continue;
        }
        if (isModelFileName(name)) modelNames.push_back(name);
        names->insert(std::move(name));
      }
      if (ec) {
        complete = false;
        walk.notes.push_back("フォルダを最後まで読めませんでした: " + utf8Path(dir.path) + ": " + io::describe(ec));
      }
      std::sort(modelNames.begin(), modelNames.end());
      for (std::string& name : modelNames) {
        if (walk.models.size() >= limits.maxFiles) {
          tooMany = true;
          break;
        }
        WalkedModel model;
        model.kind = folder.kind;
        model.file = dir.path / io::pathFromUtf8(name);
        model.path = utf8Path(model.file);
        if (!seenFiles.insert(model.path).second) continue;
        model.root = rootText;
        model.relativeFolder = dir.relative;
        model.fileName = std::move(name);
        model.siblings = names;
        walk.models.push_back(std::move(model));
      }
    }
    if (depthCut) {
      walk.notes.push_back("フォルダが深すぎるため、" + std::to_string(limits.maxDepth) +
                           " 階層より下は読みませんでした: " + rootText);
    }
    if (tooMany) {
      complete = false;
      walk.notes.push_back("ファイルが多すぎるため、途中までしか読みませんでした（モデル " +
                           std::to_string(limits.maxFiles) + " 件まで）: " + rootText);
    }
    if (complete && !walk.stopped) walk.completeRoots.push_back(rootText);
    ++walk.foldersDone;
    if (progress) {
      ModelScanProgress p;
      p.foldersDone = walk.foldersDone;
      p.filesSeen = static_cast<int>(walk.models.size());
      p.current = rootText;
      progress(p);
    }
    if (walk.stopped || tooMany) break;
  }
  return walk;
}

std::optional<ModelFileStamp> stampModelFile(const WalkedModel& model) {
  const auto own = modelFileSizeAndTime(model.file);
  if (!own) return std::nullopt;
  ModelFileStamp stamp{own->first, own->second, {}};
  const std::string stem = modelStem(model.fileName);
  const auto present = [&](const std::string& name) { return model.siblings && model.siblings->count(name) > 0; };
  for (const std::string& name : {firstPresent(previewCandidates(stem), present),
                                  firstPresent(infoCandidates(stem), present)}) {
    if (name.empty()) continue;
    const auto side = modelFileSizeAndTime(model.file.parent_path() / io::pathFromUtf8(name));
    if (!side) continue;  // gone since the walk: as if it were not there
    if (!stamp.sidecars.empty()) stamp.sidecars += '|';
    stamp.sidecars += name + ":" + std::to_string(side->first) + ":" + std::to_string(side->second);
  }
  return stamp;
}

ModelEntry readModelEntry(const WalkedModel& model, const ModelFileStamp& stamp) {
  ModelEntry entry;
  entry.kind = model.kind;
  entry.path = model.path;
  entry.root = model.root;
  entry.relativeFolder = model.relativeFolder;
  entry.fileName = model.fileName;
  entry.comfyName = model.relativeFolder.empty() ? model.fileName : model.relativeFolder + "/" + model.fileName;
  entry.size = stamp.size;
  entry.modifiedMs = stamp.modifiedMs;

  const std::string stem = modelStem(model.fileName);
  // The sidecars the stamp names (the ones present when it was taken).
  const auto stamped = [&](const std::string& name) {
    return stamp.sidecars.rfind(name + ":", 0) == 0 ||
           stamp.sidecars.find("|" + name + ":") != std::string::npos;
  };
  const std::string preview = firstPresent(previewCandidates(stem), stamped);
  if (!preview.empty()) entry.previewPath = utf8Path(model.file.parent_path() / io::pathFromUtf8(preview));
  const std::string info = firstPresent(infoCandidates(stem), stamped);
  if (!info.empty()) {
    ModelInfoSidecar sidecar = readModelInfoFile(model.file.parent_path() / io::pathFromUtf8(info));
    entry.modelName = std::move(sidecar.modelName);
    entry.versionName = std::move(sidecar.versionName);
    entry.baseModel = std::move(sidecar.baseModel);
    entry.triggerWords = std::move(sidecar.triggerWords);
    entry.description = std::move(sidecar.description);
    entry.sourceUrl = std::move(sidecar.sourceUrl);
    for (std::string& note : sidecar.notes) entry.notes.push_back(std::move(note));
  }
  if (asciiLower(std::string_view(model.fileName).substr(model.fileName.rfind('.'))) == ".safetensors") {
    SafetensorsMetadata header = readSafetensorsHeader(model.file);
    entry.trainingBaseModel = std::move(header.trainingBaseModel);
    entry.resolution = std::move(header.resolution);
    entry.topTags = std::move(header.topTags);
    for (std::string& note : header.notes) entry.notes.push_back(std::move(note));
  }
  entry.family = familyOf(entry);
  return entry;
}

}  // namespace varnook::frontend
