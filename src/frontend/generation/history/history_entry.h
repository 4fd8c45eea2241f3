#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image_bytes.h"
#include "base/json.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// Whether an output image reached the output folder; stored as "not_saved",
// "saved" or "failed".
enum class ImageSaveStatus { NotSaved, Saved, Failed };

const char* imageSaveStatusName(ImageSaveStatus status);
// Nothing for a text that is none of the stored names.
std::optional<ImageSaveStatus> parseImageSaveStatus(std::string_view text);

// The output preview's state, and the state a history entry shows when it is
// brought back to the preview. Stored as "idle", "submitted", "polling",
// "completed", "failed", "timeout" or "stopped" (the user stopped the job).
enum class OutputStatus { Idle, Submitted, Polling, Completed, Failed, Timeout, Stopped };

const char* outputStatusName(OutputStatus status);
// Nothing for a text that is none of the stored names.
std::optional<OutputStatus> parseOutputStatus(std::string_view text);

// Where one output image went when it was (or was not) saved to the output
// folder.
struct ImageSaveRecord {
  ImageSaveStatus status = ImageSaveStatus::NotSaved;
  std::string directory;
  std::string fileName;
  std::string fullPath;
  std::string message;
  std::string savedAt;

  bool operator==(const ImageSaveRecord&) const = default;
};

// One image a job produced, fetched from ComfyUI, with where it came from and
// where it was saved.
struct GeneratedImage {
  // ComfyUI's reference to the image.
  std::string filename;
  std::string subfolder;
  std::string type = "output";
  std::string nodeId;
  std::string nodeClass;
  ImageBytes picture;      // stored as the data URL "dataUrl"
  std::string fetchedAt;  // one time for all images of a prompt
  std::string promptId;
  std::optional<std::int64_t> usedSeed;
  int batchIndex = 1;  // 1-based among this prompt's images
  int batchTotal = 1;
  std::string source = "normal";  // "normal", "batch" or "compare"
  std::optional<std::string> checkpoint;
  ImageSaveRecord save;

  bool operator==(const GeneratedImage&) const = default;
};

// What makes a result restorable: the prompts as sent, the settings of the
// item and everything they were built from.
// Where an X/Y grid's image sits in its grid: column and row from 1, and the
// two values that made it (yValue empty without a Y axis).
struct GridCellPlace {
  int x = 1;
  int y = 1;
  std::string xValue;
  std::string yValue;

  bool operator==(const GridCellPlace&) const = default;
};

struct GenerationSnapshot {
  std::string positivePrompt;
  std::string negativePrompt;
  // The prompts as typed when they held dynamic choices or wildcards, so
  // that they differ from the texts sent; absent otherwise.
  std::optional<std::string> positivePromptTemplate;
  std::optional<std::string> negativePromptTemplate;
  Json modelLibrary = Json::object();  // the configuration's model_library section
  WorkflowSettings workflow;           // with the used seed and fixed_seed true
  std::optional<GenerationMode> generationMode;
  std::string filenamePrefix;
  std::int64_t inputSeed = -1;
  std::string source = "normal";
  PromptAddonSnapshot promptAddons;
  // promptRefinement.blocklist; absent in snapshots that carried none.
  std::optional<std::vector<std::string>> blocklist;
  // Comparison runs only.
  std::optional<std::string> checkpoint;
  std::optional<std::string> compareGroupId;
  // X/Y grid runs only (their group is compareGroupId, "grid-…").
  std::optional<GridCellPlace> grid;

  bool operator==(const GenerationSnapshot&) const;
};

// One entry of the recent-history list: one fetched image with the state it
// was generated from.
struct HistoryEntry {
  std::string id;  // "{promptId}-{filename}-{fetchedAt}-{position}"
  // An entry is a fetched image; a stored status that is not one of ours
  // reads as Completed.
  OutputStatus status = OutputStatus::Completed;
  std::string promptId;
  std::string source = "normal";
  std::string createdAt;
  std::string submittedAt;
  std::string completedAt;
  std::string message;
  GeneratedImage image;
  std::optional<std::vector<GeneratedImage>> images;
  std::optional<GenerationSnapshot> snapshot;
  std::optional<std::string> workflowJson;
  std::optional<std::int64_t> inputSeed;
  std::optional<std::int64_t> usedSeed;
  std::optional<int> batchIndex;
  std::optional<int> batchTotal;
  std::optional<std::string> checkpoint;
  std::optional<std::string> generationRecordId;
  // The server that made the image, when the run used several.
  std::optional<std::string> serverUrl;
  std::optional<std::string> serverName;

  bool operator==(const HistoryEntry&) const = default;
};

// The output preview.
struct OutputFetchState {
  OutputStatus status = OutputStatus::Idle;
  std::string promptId;
  std::string submittedAt;
  std::string completedAt;
  std::string message = "生成結果はまだありません。";
  std::optional<GeneratedImage> image;
  std::vector<GeneratedImage> images;
  std::optional<std::int64_t> usedSeed;
  std::string workflowJson;
  // After a clip-missing failure only.
  std::optional<std::string> errorType;
  std::optional<std::string> errorCheckpoint;
  std::optional<std::string> rawError;

  bool operator==(const OutputFetchState&) const = default;
};

// "{promptId}-{filename}-{fetchedAt}-{position}"
std::string historyEntryId(std::string_view promptId, std::string_view filename, std::string_view fetchedAt,
                           int position);

// Writers give the stored form; readers are lenient: a member of the wrong
// type reads as its default (a data URL that is not text reads as ""), and so
// does a save status that is not one of the stored names.
void to_json(Json& j, const ImageSaveRecord& r);
void from_json(const Json& j, ImageSaveRecord& r);
void to_json(Json& j, const GeneratedImage& image);
void from_json(const Json& j, GeneratedImage& image);
void to_json(Json& j, const GenerationSnapshot& s);
void from_json(const Json& j, GenerationSnapshot& s);
void to_json(Json& j, const HistoryEntry& entry);
void to_json(Json& j, const OutputFetchState& state);

// An entry survives only as an object with a text `id`, a text `promptId`
// and an object `image`; `images` is kept only when it is a list (and then
// only its objects).
std::optional<HistoryEntry> historyEntryFromJson(const Json& j);

PromptAddonSnapshot promptAddonSnapshotFromJson(const Json& j);

}  // namespace varnook::frontend
