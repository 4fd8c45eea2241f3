#pragma once

// The walk below the model folders and the reading of one model file. The
// walk lists folders only (no file is opened or even looked at beyond its
// name); the stamps and the reading are done afterwards, on several threads,
// by whoever walked (the catalogue's scan).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/models/model_catalog.h"
#include "frontend/models/model_entry.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

// How deep below a model folder the walk goes: ComfyUI users sort models
// into a few levels (family/author/character); eight is far more.
inline constexpr int kMaxModelFolderDepth = 8;
// The most model files one scan takes, and the most folder entries it looks
// at, so that a wrong folder (a whole disk) ends in a note, not in memory.
inline constexpr std::size_t kMaxModelFiles = 200'000;
inline constexpr std::size_t kMaxWalkedEntries = 2'000'000;

// The extensions ComfyUI lists as model files, and .gguf for the quantised
// loaders; every kind uses the same list, as ComfyUI does.
const std::vector<std::string>& modelFileExtensions();
bool isModelFileName(std::string_view fileName);

// What the index compares to tell whether a model or its sidecars changed.
struct ModelFileStamp {
  std::int64_t size = 0;
  std::int64_t modifiedMs = 0;
  // "name:" of the preview and "name:size:time" of the information file
  // used, "|"-joined
  std::string sidecars;
  bool operator==(const ModelFileStamp&) const = default;
};

// One folder the walk listed, shared by the models found in it.
struct WalkedFolder {
  std::string path;  // UTF-8, '/' separators
  // Every name in it: the sidecars are looked up here, not on the disk.
  std::unordered_set<std::string> names;
};

// One model file the walk found.
struct WalkedModel {
  ModelKind kind = ModelKind::Checkpoint;
  std::string path;  // UTF-8, '/' separators
  std::string root;
  std::string relativeFolder;
  std::string fileName;
  std::shared_ptr<const WalkedFolder> folder;
  ModelFileStamp stamp;  // when it was listed
};

struct ModelWalk {
  std::vector<WalkedModel> models;
  std::vector<std::string> notes;
  // Roots that could be listed to the end: the index drops what is no longer
  // found only below these.
  std::vector<std::string> completeRoots;
  int foldersDone = 0;
  bool stopped = false;
};

struct ModelWalkLimits {
  int maxDepth = kMaxModelFolderDepth;
  std::size_t maxFiles = kMaxModelFiles;
  std::size_t maxEntries = kMaxWalkedEntries;
  unsigned threads = 0;  // listers at once; 0: one per core
};

// Walks every folder with its sub-folders, links to folders followed but
// never into a folder already walked (a loop, or the same folder twice). A
// model found under two folders is kept once, at the first. Each model is
// stamped (its size and time, and its sidecars') as its folder is listed;
// the folders of one level are listed on several threads that the call
// starts and joins. `progress` (may be null) is called after each folder.
ModelWalk walkModelFolders(const std::vector<ModelFolder>& folders,
                           const std::function<void(const ModelScanProgress&)>& progress, StopSignal& stop,
                           const ModelWalkLimits& limits = {});

// Reads the model's sidecars and header into an entry with `stamp`.
ModelEntry readModelEntry(const WalkedModel& model, const ModelFileStamp& stamp);

// A regular file's size and modification time (ms since 1970) in one look
// (the standard library's two calls are two system calls on POSIX);
// nothing when it is gone or not a file.
std::optional<std::pair<std::int64_t, std::int64_t>> modelFileSizeAndTime(const std::filesystem::path& file);

// Milliseconds since 1970 of a file time.
std::int64_t fileTimeMs(std::filesystem::file_time_type time);

}  // namespace varnook::frontend
