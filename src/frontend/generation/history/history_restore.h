#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/common/notices.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// The part of the screen's state that a restore may change.
struct RestoreTarget {
  std::string positivePrompt;
  std::string negativePrompt;
  WorkflowSettings workflowSettings;
  Json modelLibrary = Json::object();  // the configuration's model_library section
  GenerationMode generationMode = GenerationMode::Standard;
  std::map<std::string, bool> loraAddonStates;  // add-on id → tick
  std::vector<std::string> blocklist;

  bool operator==(const RestoreTarget&) const = default;
};

enum class RestoreScope { Prompts, Settings, Workflow, All };
// "prompts", "settings", "workflow", "all"; nothing for any other text.
std::optional<RestoreScope> parseRestoreScope(std::string_view text);
const char* restoreScopeName(RestoreScope scope);

// Which sections a restore set; the caller persists those (active mode,
// model library and workflow settings in the settings store, blocklist) and
// makes the generation panel reload its settings when they were set.
struct RestoredSections {
  bool prompts = false;
  bool workflowSettings = false;
  bool modelLibrary = false;
  bool generationMode = false;
  bool addonStates = false;
  bool blocklist = false;

  bool operator==(const RestoredSections&) const = default;
};

struct RestoreOutcome {
  RestoreTarget target;
  RestoredSections restored;
  std::vector<std::string> logLines;
  std::string toast;
  ToastTone toastTone = ToastTone::Success;
  bool clearRestoreCandidate = false;
  // The picture an image template started from, to put back in the image
  // panel (the settings and workflow scopes); the caller checks it is there.
  std::optional<InitImageRef> initImage;
};

// From a generation record (the restore card).
RestoreOutcome restoreFromRecord(RestoreScope scope, const GenerationRecord& record, const RestoreTarget& current);

// From a recent-history entry. `randomSeed` sets the seed to -1 ("Seed変更").
// An empty `logLabel` logs "history restored: {scope}". The name lists are
// ComfyUI's current checkpoints and VAEs; empty lists are not checked.
RestoreOutcome restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                                       std::string_view logLabel, const RestoreTarget& current,
                                       const std::vector<std::string>& checkpointNames,
                                       const std::vector<std::string>& vaeNames);

// A record's seed as the settings take it: numbers truncated, text read as
// a number; nothing when it is not a finite number.
std::optional<std::int64_t> recordSeedValue(const Json& seed);

struct ShowHistoryOutcome {
  OutputFetchState preview;
  std::vector<std::string> logLines;
  std::string toast;
  ToastTone toastTone = ToastTone::Success;
};
// Puts the entry back into the output preview.
ShowHistoryOutcome showHistoryEntry(const HistoryEntry& entry);

// What the generation panel receives from "このSeed" / "このSeedを使う".
struct SeedRequest {
  double seed = 0;
  std::int64_t requestId = 0;  // the time of the request in milliseconds

  bool operator==(const SeedRequest&) const = default;
};

struct UseSeedOutcome {
  std::optional<SeedRequest> request;  // nothing when the seed was unusable
  std::vector<std::string> logLines;
  std::string toast;
  ToastTone toastTone = ToastTone::Success;
};
// `seed` absent stands for a seed that is not a finite number.
UseSeedOutcome useSeed(std::optional<double> seed, std::int64_t nowMs);

}  // namespace varnook::frontend
