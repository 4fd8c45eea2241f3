#pragma once

// The model catalogue: the model files found below the user's model folders
// (sub-folders included), with what their sidecars and headers say, kept
// between runs so a rescan only reads what changed. Every member may be
// called from any thread; the window calls them on its task runner, never
// on the UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frontend/models/model_entry.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

struct ModelFolder {
  ModelKind kind = ModelKind::Checkpoint;
  std::string path;
  bool operator==(const ModelFolder&) const = default;
};

struct ModelScanProgress {
  int foldersDone = 0;
  int filesSeen = 0;
  int filesRead = 0;  // new or changed files whose sidecars and header were read
  std::string current;
};

struct ModelScanReport {
  int total = 0;
  int added = 0;
  int changed = 0;
  int removed = 0;
  int unchanged = 0;
  bool stopped = false;
  std::vector<std::string> notes;  // per-file or per-folder, in Japanese, bounded
};

struct ModelHashProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
};

struct ModelFacet {
  std::string value;
  int count = 0;
  bool operator==(const ModelFacet&) const = default;
};

class ModelCatalog {
 public:
  virtual ~ModelCatalog() = default;

  // Walks the folders, reads what is new or changed, drops what is gone.
  virtual ModelScanReport scan(const std::vector<ModelFolder>& folders,
                               const std::function<void(const ModelScanProgress&)>& progress,
                               StopSignal& stop) = 0;

  virtual std::vector<ModelEntry> search(const ModelQuery& query) const = 0;
  virtual std::optional<ModelEntry> entry(const std::string& path) const = 0;

  // The SHA-256 of a catalogued file; cached by path, size and modification
  // time, so an unchanged file is never read twice.
  virtual Result<std::string> hash(const std::string& path,
                                   const std::function<void(const ModelHashProgress&)>& progress,
                                   StopSignal& stop) = 0;

  // Filter values with their counts, most frequent first.
  virtual std::vector<ModelFacet> baseModels() const = 0;
  virtual std::vector<ModelFacet> folders() const = 0;
};

}  // namespace varnook::frontend
