#pragma once

// The manifest a checkpoint comparison writes next to its images: the prompts,
// the seeds and settings every checkpoint shared, one row per output image
// and one per checkpoint that failed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend::run {

class CompareManifest {
 public:
  explicit CompareManifest(std::string createdAt = {}) : createdAt_(std::move(createdAt)) {}

  // The images of one job: `generateIndex` is the job's place (1-based) in
  // the checkpoint's generate count, `seed` the seed it used.
  void addOutputs(const std::string& checkpoint, const std::vector<HistoryEntry>& entries, std::int64_t seed,
                  int generateIndex);
  void addFailure(const std::string& checkpoint, const std::string& message);

  Json document(const std::string& prompt, const std::string& negativePrompt, const std::vector<std::int64_t>& seeds,
                const WorkflowSettings& settings, const std::vector<std::string>& checkpoints) const;

  // "compare_manifest_{createdAt with ':' and '.' as '_'}.json"
  std::string fileName() const;

 private:
  std::string createdAt_;
  Json outputs_ = Json::array();
  Json failures_ = Json::array();
};

}  // namespace varnook::frontend::run
