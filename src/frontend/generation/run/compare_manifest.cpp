/*
 * Gathers a comparison's image rows and failure rows as they come in, then builds the JSON
 * document and a file name that carries the same creation time.
 */
#include "frontend/generation/run/compare_manifest.h"

#include <algorithm>

namespace varnook::frontend::run {

void CompareManifest::addOutputs(const std::string& checkpoint, const std::vector<HistoryEntry>& entries,
                                 std::int64_t seed, int generateIndex) {
  // One row per image: a job that made 4 images adds 4 rows with the same seed and generateIndex,
  // and an empty list adds none.
  for (const HistoryEntry& entry : entries) {
    outputs_.push_back(Json{{"checkpoint", checkpoint},
                            {"savedPath", entry.image.save.fullPath},
                            {"promptId", entry.promptId},
                            {"filename", entry.image.filename},
                            {"node", entry.image.nodeId},
                            {"status", imageSaveStatusName(entry.image.save.status)},
                            {"seed", seed},
                            {"generateIndex", generateIndex}});
  }
}

void CompareManifest::addFailure(const std::string& checkpoint, const std::string& message) {
  failures_.push_back(Json{{"checkpoint", checkpoint}, {"message", message}});
}

Json CompareManifest::document(const std::string& prompt, const std::string& negativePrompt,
                               const std::vector<std::int64_t>& seeds, const WorkflowSettings& settings,
                               const std::vector<std::string>& checkpoints) const {
  // Both row lists start as empty arrays, so a comparison without failures has an empty list under
  // that key, not null.
  return Json{{"createdAt", createdAt_},
              {"compareType", "checkpoint"},
              {"prompt", prompt},
              {"negativePrompt", negativePrompt},
              {"usedSeeds", seeds},
              {"commonSettings", settings},
              {"checkpoints", checkpoints},
              {"outputs", outputs_},
              {"failures", failures_}};
}

std::string CompareManifest::fileName() const {
  std::string stamp = createdAt_;
  // Windows does not allow a colon in file names. A time of 03:04:05.678 becomes 03_04_05_678, and
  // the only dot left is the one before json.
  std::replace(stamp.begin(), stamp.end(), ':', '_');
  std::replace(stamp.begin(), stamp.end(), '.', '_');
  return "compare_manifest_" + stamp + ".json";
}

}  // namespace varnook::frontend::run
