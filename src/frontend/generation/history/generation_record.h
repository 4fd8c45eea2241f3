#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_identity.h"
#include "base/json.h"
#include "base/result.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

inline constexpr const char* kGenerationRecordAppVersion = "0.2.0-dev";
inline constexpr std::size_t kGenerationRecordLimit = 500;

struct GenerationRecordLora {
  std::string name;  // trimmed, never blank
  std::optional<std::string> category;  // "detail", "character", "style", "pose" or "other"
  bool enabled = true;
  double strength = 1;
  std::optional<std::vector<std::string>> triggerWords;
  std::optional<std::string> positiveAddon;
  std::optional<std::string> negativeAddon;

  bool operator==(const GenerationRecordLora&) const = default;
};

// The tick states of the prompt add-ons when the image was generated.
struct GenerationRecordPromptAddons {
  std::optional<bool> modePresetEnabled;
  std::optional<std::map<std::string, bool>> loraAddonStates;

  bool operator==(const GenerationRecordPromptAddons&) const = default;
};

// One generated output as kept in generation_history.json: enough to restore
// the prompts, settings and workflow, no image data.
struct GenerationRecord {
  std::string id;
  std::string app = kProductName;  // always written as the product name, whatever was read
  std::string appVersion = kGenerationRecordAppVersion;
  std::string createdAt;
  std::optional<std::string> promptId;
  std::string outputFilename;  // never blank
  std::optional<std::string> comfyFilename;
  std::optional<std::string> outputPath;
  std::string positivePrompt;  // as sent
  std::string negativePrompt;
  // The templates the prompts were expanded from, only when they differ from
  // the texts sent (dynamic choices, wildcards); restore brings these back.
  std::optional<std::string> positivePromptTemplate;
  std::optional<std::string> negativePromptTemplate;
  std::string generationMode = "standard";
  std::string workflowTemplate = "basic_txt2img";
  std::optional<std::string> checkpoint;
  std::optional<std::string> animaModel;
  std::optional<std::string> textEncoder;
  std::optional<std::string> vae;
  std::optional<std::string> optionalVae;
  std::vector<GenerationRecordLora> loras;
  double width = 1024;
  double height = 1024;
  double steps = 30;
  double cfg = 6;
  std::string sampler = "dpmpp_2m";
  std::string scheduler = "karras";
  Json seed = -1;  // a number, or text as some older records hold it
  bool randomizeSeed = false;
  double batchSize = 1;
  std::string filenamePrefix = kShortProductName;
  std::optional<GenerationRecordPromptAddons> promptAddons;
  std::optional<Json> workflowApiJson;
  // The ComfyUI server that made the image, when the run used several
  // (older records and one-server runs have none).
  std::optional<std::string> serverUrl;
  std::optional<std::string> serverName;

  bool operator==(const GenerationRecord&) const = default;
};

// A record that matches a dropped image, and where it was found:
// "internal_json" (the records file) or "recent_history".
struct GenerationRestoreCandidate {
  GenerationRecord record;
  std::string source;

  bool operator==(const GenerationRestoreCandidate&) const = default;
};

// The stored form, members in the document's order.
void to_json(Json& j, const GenerationRecordLora& lora);
void to_json(Json& j, const GenerationRecordPromptAddons& addons);
void to_json(Json& j, const GenerationRecord& record);
void to_json(Json& j, const GenerationRestoreCandidate& candidate);

// Readers apply the field rules of the records file. A LoRA without a name,
// or a record without an output file name, gives nothing. A record read
// without an id gets a new one; without a creation time, `nowIso`.
std::optional<GenerationRecordLora> generationRecordLoraFromJson(const Json& j);
std::optional<GenerationRecord> normalizeGenerationRecord(const Json& value, std::string_view nowIso, Random& random);

// The record list of a records document: blank text gives none; a bare list
// or an object's `records` list is read (other JSON gives none). Text that is
// not JSON is an error. No count limit applies on reading.
Result<std::vector<GenerationRecord>> parseRecordsDocument(std::string_view text, std::string_view nowIso,
                                                           Random& random);

// The records of a parsed document. `hasRecordList` is false when the value
// is neither a list nor an object with a `records` list: such a file holds
// no records this program can read, and is kept aside before a save.
struct RecordsDocumentContent {
  std::vector<GenerationRecord> records;
  bool hasRecordList = false;
};
RecordsDocumentContent recordsFromDocument(const Json& document, std::string_view nowIso, Random& random);

// {"version":1,"records":[first 500],"updatedAt":now}, compact.
std::string recordsDocumentText(const std::vector<GenerationRecord>& records, std::string_view nowIso);

// A random UUID; "generated-<prompt id, file name and time>-<random>" when
// the platform gives none (an empty uuid).
std::string newGenerationRecordId(std::string_view promptId, std::string_view fileName, std::string_view time,
                                  Random& random);

// The record of one history entry; nothing without a snapshot or a file name.
std::optional<GenerationRecord> buildGenerationRecord(const HistoryEntry& entry, std::string_view nowIso,
                                                      Random& random);

// The records of the entries in order, and the entries with each one's
// `generationRecordId` set to its record's id.
struct BuiltGenerationRecords {
  std::vector<GenerationRecord> records;
  std::vector<HistoryEntry> entries;
};
BuiltGenerationRecords buildGenerationRecords(const std::vector<HistoryEntry>& entries, std::string_view nowIso,
                                              Random& random);

// The key under which two records are the same output: the normalised
// output path, else the lower-cased file name with the prompt id.
std::string generationRecordKey(const GenerationRecord& record);

// The new records first, then the existing ones; the first record of each
// key wins; at most 500.
std::vector<GenerationRecord> mergeGenerationRecords(const std::vector<GenerationRecord>& existing,
                                                     const std::vector<GenerationRecord>& added);

// The record of a dropped image: by output path (when a source path is
// given), else by output file name, else by ComfyUI's file name; file names
// compare by last path segment, trimmed and lower-cased.
std::optional<GenerationRecord> findGenerationRecord(const std::vector<GenerationRecord>& records,
                                                     std::string_view fileName, std::string_view sourcePath = {});

// Trimmed, backslashes as "/", lower-cased.
std::string normalizeRecordPath(std::string_view path);

}  // namespace varnook::frontend
