/*
 * Converts recent-history entries to and from their stored JSON, together with the images, save
 * records and generation snapshots nested in them, and writes the output preview's state. Writing
 * an entry passes its images and snapshot on to their own to_json functions, and an image passes
 * on its save record. Reading takes the same route down from historyEntryFromJson, the one object
 * reader here that can refuse its input. The from_json functions reset their target before filling
 * it, so a bad or absent member ends as a default and nothing of the old value stays. The
 * functions share only the two constant name tables and can be called in any order.
 */
#include "frontend/generation/history/history_entry.h"

#include "frontend/common/enum_names.h"
#include "frontend/generation/history/history_json.h"

namespace varnook::frontend {

namespace hj = history_json;

namespace {

// Used for writing as well as parsing. The texts are part of the stored form: after renaming one,
// records saved under the old text would read back as NotSaved.
constexpr EnumNames kImageSaveStatusNames{std::array{
    std::pair{ImageSaveStatus::NotSaved, "not_saved"},
    std::pair{ImageSaveStatus::Saved, "saved"},
    std::pair{ImageSaveStatus::Failed, "failed"},
}};

// Renaming a text here would make entries stored under the old one read back as Completed, the
// fallback in historyEntryFromJson, even if they had failed.
constexpr EnumNames kOutputStatusNames{std::array{
    std::pair{OutputStatus::Idle, "idle"},
    std::pair{OutputStatus::Submitted, "submitted"},
    std::pair{OutputStatus::Polling, "polling"},
    std::pair{OutputStatus::Completed, "completed"},
    std::pair{OutputStatus::Failed, "failed"},
    std::pair{OutputStatus::Timeout, "timeout"},
    std::pair{OutputStatus::Stopped, "stopped"},
}};

}  // namespace

const char* imageSaveStatusName(ImageSaveStatus status) { return kImageSaveStatusNames.name(status); }

std::optional<ImageSaveStatus> parseImageSaveStatus(std::string_view text) { return kImageSaveStatusNames.parse(text); }

const char* outputStatusName(OutputStatus status) { return kOutputStatusNames.name(status); }

std::optional<OutputStatus> parseOutputStatus(std::string_view text) { return kOutputStatusNames.parse(text); }

// Written out by hand, with promptAddons compared through its three members. HistoryEntry's
// defaulted comparison comes through here for its snapshot, so a new snapshot field only counts as
// a difference once it is added to this list.
bool GenerationSnapshot::operator==(const GenerationSnapshot& o) const {
  return positivePrompt == o.positivePrompt && negativePrompt == o.negativePrompt &&
         positivePromptTemplate == o.positivePromptTemplate && negativePromptTemplate == o.negativePromptTemplate &&
         modelLibrary == o.modelLibrary &&
         workflow == o.workflow && generationMode == o.generationMode && filenamePrefix == o.filenamePrefix &&
         inputSeed == o.inputSeed && source == o.source &&
         promptAddons.modePresetEnabled == o.promptAddons.modePresetEnabled &&
         promptAddons.loraAddonStates == o.promptAddons.loraAddonStates &&
         promptAddons.addons == o.promptAddons.addons && blocklist == o.blocklist && checkpoint == o.checkpoint &&
         compareGroupId == o.compareGroupId && grid == o.grid;
}

// For example "p1", "a.png", "T" and 2 give "p1-a.png-T-2". The parts are not escaped and may hold
// hyphens themselves, so the id cannot be reliably split back into them.
std::string historyEntryId(std::string_view promptId, std::string_view filename, std::string_view fetchedAt,
                           int position) {
  std::string id;
  id.append(promptId).append("-").append(filename).append("-").append(fetchedAt).append("-");
  id += std::to_string(position);
  return id;
}

void to_json(Json& j, const ImageSaveRecord& r) {
  j = Json{{"status", imageSaveStatusName(r.status)}, {"directory", r.directory}, {"fileName", r.fileName},
           {"fullPath", r.fullPath}, {"message", r.message},     {"savedAt", r.savedAt}};
}

void from_json(const Json& j, ImageSaveRecord& r) {
  r = ImageSaveRecord{};
  // The record has just been reset, so the fallback is NotSaved and not the status the caller's
  // object had before.
  r.status = parseImageSaveStatus(jsonText(j, "status")).value_or(r.status);
  r.directory = jsonText(j, "directory");
  r.fileName = jsonText(j, "fileName");
  r.fullPath = jsonText(j, "fullPath");
  r.message = jsonText(j, "message");
  r.savedAt = jsonText(j, "savedAt");
}

// An unset seed or checkpoint leaves its key out instead of writing null; the reader gives both
// back as absent.
void to_json(Json& j, const GeneratedImage& image) {
  j = Json{{"filename", image.filename}, {"subfolder", image.subfolder}, {"type", image.type},
           {"nodeId", image.nodeId},     {"nodeClass", image.nodeClass}, {"dataUrl", image.picture.dataUrl()},
           {"fetchedAt", image.fetchedAt}, {"promptId", image.promptId}};
  hj::putOptional(j, "usedSeed", image.usedSeed);
  j["batchIndex"] = image.batchIndex;
  j["batchTotal"] = image.batchTotal;
  j["source"] = image.source;
  hj::putOptional(j, "checkpoint", image.checkpoint);
  j["save"] = image.save;
}

void from_json(const Json& j, GeneratedImage& image) {
  image = GeneratedImage{};
  image.filename = jsonText(j, "filename");
  image.subfolder = jsonText(j, "subfolder");
  // The second use of image.type is the default "output" from the reset above; source falls back
  // to "normal" in the same way.
  image.type = jsonText(j, "type", image.type);
  image.nodeId = jsonText(j, "nodeId");
  image.nodeClass = jsonText(j, "nodeClass");
  image.picture = ImageBytes::fromDataUrl(jsonText(j, "dataUrl"));
  image.fetchedAt = jsonText(j, "fetchedAt");
  image.promptId = jsonText(j, "promptId");
  // A fraction is truncated, so 12.9 reads as 12, and a value that is not a number leaves the seed
  // absent.
  image.usedSeed = hj::integer(j, "usedSeed");
  // A number outside the 32-bit range counts as absent too: 3000000000 gives the default 1.
  image.batchIndex = hj::smallInteger(j, "batchIndex").value_or(image.batchIndex);
  image.batchTotal = hj::smallInteger(j, "batchTotal").value_or(image.batchTotal);
  image.source = jsonText(j, "source", image.source);
  image.checkpoint = hj::text(j, "checkpoint");
  // Without a save object the image keeps the default record, which says NotSaved with empty
  // texts.
  if (const Json& save = jsonMember(j, "save"); save.is_object()) from_json(save, image.save);
}

PromptAddonSnapshot promptAddonSnapshotFromJson(const Json& j) {
  PromptAddonSnapshot s;
  // A snapshot that does not mention the mode preset counts as having it enabled.
  s.modePresetEnabled = jsonBool(j, "modePresetEnabled", true);
  s.loraAddonStates = tickStatesFromJson(jsonMember(j, "loraAddonStates"));
  s.addons = promptAddonListFromJson(jsonMember(j, "addons"));
  return s;
}

void to_json(Json& j, const GenerationSnapshot& s) {
  j = Json{{"positivePrompt", s.positivePrompt}, {"negativePrompt", s.negativePrompt},
           {"modelLibrary", s.modelLibrary},     {"workflow", s.workflow}};
  hj::putOptional(j, "positivePromptTemplate", s.positivePromptTemplate);
  hj::putOptional(j, "negativePromptTemplate", s.negativePromptTemplate);
  if (s.generationMode) j["generationMode"] = generationModeId(*s.generationMode);
  j["filenamePrefix"] = s.filenamePrefix;
  j["inputSeed"] = s.inputSeed;
  j["source"] = s.source;
  j["promptAddons"] = s.promptAddons;
  // An empty blocklist is still written, because it means something else than an absent one:
  // restoring an empty list clears the current blocklist, while an absent one leaves it alone.
  if (s.blocklist) j["promptRefinement"] = Json{{"blocklist", *s.blocklist}};
  hj::putOptional(j, "checkpoint", s.checkpoint);
  hj::putOptional(j, "compareGroupId", s.compareGroupId);
  if (s.grid) {
    j["grid"] = Json{{"x", s.grid->x}, {"y", s.grid->y}, {"xValue", s.grid->xValue}, {"yValue", s.grid->yValue}};
  }
}

void from_json(const Json& j, GenerationSnapshot& s) {
  s = GenerationSnapshot{};
  s.positivePrompt = jsonText(j, "positivePrompt");
  s.negativePrompt = jsonText(j, "negativePrompt");
  s.positivePromptTemplate = hj::text(j, "positivePromptTemplate");
  s.negativePromptTemplate = hj::text(j, "negativePromptTemplate");
  // Anything but an object leaves the default empty object, so modelLibrary is an object after
  // every read.
  if (const Json& library = jsonMember(j, "modelLibrary"); library.is_object()) s.modelLibrary = library;
  // Stored settings pass through the same cleaning as restored ones, so the snapshot never holds
  // the raw stored values.
  s.workflow = sanitizeWorkflowSettings(jsonMember(j, "workflow"));
  // An unknown mode text leaves the mode absent, and a restore then keeps the mode that is
  // current.
  if (const auto mode = hj::text(j, "generationMode")) s.generationMode = parseGenerationMode(*mode);
  s.filenamePrefix = jsonText(j, "filenamePrefix");
  s.inputSeed = hj::integer(j, "inputSeed").value_or(s.inputSeed);
  s.source = jsonText(j, "source", s.source);
  s.promptAddons = promptAddonSnapshotFromJson(jsonMember(j, "promptAddons"));
  // The list sits one level down, under promptRefinement. Items that are not text are dropped, so
  // ["a", 3, "b"] gives "a" and "b", and an empty list stays present but empty.
  if (const Json& list = jsonMember(jsonMember(j, "promptRefinement"), "blocklist"); list.is_array()) {
    std::vector<std::string> blocklist;
    for (const Json& item : list) {
      if (item.is_string()) blocklist.push_back(item.get<std::string>());
    }
    s.blocklist = std::move(blocklist);
  }
  s.checkpoint = hj::text(j, "checkpoint");
  s.compareGroupId = hj::text(j, "compareGroupId");
  if (const Json& grid = jsonMember(j, "grid"); grid.is_object()) {
    GridCellPlace place;
    // Columns and rows count from 1, so an unreadable position becomes the first one and not 0.
    place.x = hj::smallInteger(grid, "x").value_or(1);
    place.y = hj::smallInteger(grid, "y").value_or(1);
    place.xValue = jsonText(grid, "xValue");
    place.yValue = jsonText(grid, "yValue");
    s.grid = place;
  }
}

// The members in the initial list are written for every entry, even when empty; the optional ones
// below appear only when set, so absent and empty stay distinct after reading back.
void to_json(Json& j, const HistoryEntry& e) {
  j = Json{{"id", e.id},
           {"status", outputStatusName(e.status)},
           {"promptId", e.promptId},
           {"source", e.source},
           {"createdAt", e.createdAt},
           {"submittedAt", e.submittedAt},
           {"completedAt", e.completedAt},
           {"message", e.message},
           {"image", e.image}};
  hj::putOptional(j, "images", e.images);
  hj::putOptional(j, "snapshot", e.snapshot);
  hj::putOptional(j, "workflowJson", e.workflowJson);
  hj::putOptional(j, "inputSeed", e.inputSeed);
  hj::putOptional(j, "usedSeed", e.usedSeed);
  hj::putOptional(j, "batchIndex", e.batchIndex);
  hj::putOptional(j, "batchTotal", e.batchTotal);
  hj::putOptional(j, "checkpoint", e.checkpoint);
  hj::putOptional(j, "generationRecordId", e.generationRecordId);
  hj::putOptional(j, "serverUrl", e.serverUrl);
  hj::putOptional(j, "serverName", e.serverName);
}

// The checks come before anything is built, so a refused entry costs no image decoding. Only the
// types matter: an empty id or promptId is still accepted.
std::optional<HistoryEntry> historyEntryFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto id = hj::text(j, "id");
  const auto promptId = hj::text(j, "promptId");
  const Json& image = jsonMember(j, "image");
  if (!id || !promptId || !image.is_object()) return std::nullopt;

  HistoryEntry e;
  e.id = *id;
  e.promptId = *promptId;
  // The fallback is the Completed that a new HistoryEntry starts with.
  e.status = parseOutputStatus(jsonText(j, "status")).value_or(e.status);
  e.source = jsonText(j, "source", e.source);
  e.createdAt = jsonText(j, "createdAt");
  e.submittedAt = jsonText(j, "submittedAt");
  e.completedAt = jsonText(j, "completedAt");
  e.message = jsonText(j, "message");
  from_json(image, e.image);
  // Items that are not objects are skipped without losing the rest. A list with none left stays
  // present and empty, which differs from having no list at all.
  if (const Json& images = jsonMember(j, "images"); images.is_array()) {
    std::vector<GeneratedImage> kept;
    for (const Json& item : images) {
      if (item.is_object()) kept.push_back(item.get<GeneratedImage>());
    }
    e.images = std::move(kept);
  }
  // An entry without a usable snapshot is kept: it can still be shown in the preview, but
  // restoreFromHistoryEntry answers it with a warning.
  if (const Json& snapshot = jsonMember(j, "snapshot"); snapshot.is_object()) {
    e.snapshot = snapshot.get<GenerationSnapshot>();
  }
  e.workflowJson = hj::text(j, "workflowJson");
  e.inputSeed = hj::integer(j, "inputSeed");
  e.usedSeed = hj::integer(j, "usedSeed");
  e.batchIndex = hj::smallInteger(j, "batchIndex");
  e.batchTotal = hj::smallInteger(j, "batchTotal");
  e.checkpoint = hj::text(j, "checkpoint");
  e.generationRecordId = hj::text(j, "generationRecordId");
  e.serverUrl = hj::text(j, "serverUrl");
  e.serverName = hj::text(j, "serverName");
  return e;
}

void to_json(Json& j, const OutputFetchState& s) {
  j = Json{{"status", outputStatusName(s.status)}, {"promptId", s.promptId}, {"submittedAt", s.submittedAt},
           {"completedAt", s.completedAt}, {"message", s.message}};
  // Here an unset image or seed is written as null, so both keys are present in every preview
  // state, unlike the error members below. Both arms are wrapped in Json because the conditional
  // needs one common type.
  j["image"] = s.image ? Json(*s.image) : Json(nullptr);
  j["images"] = s.images;
  j["usedSeed"] = s.usedSeed ? Json(*s.usedSeed) : Json(nullptr);
  j["workflowJson"] = s.workflowJson;
  hj::putOptional(j, "errorType", s.errorType);
  hj::putOptional(j, "errorCheckpoint", s.errorCheckpoint);
  hj::putOptional(j, "rawError", s.rawError);
}

}  // namespace varnook::frontend
