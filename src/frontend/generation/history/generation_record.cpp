/*
 * Turns finished generations into lasting records, converts those records to and from JSON, and
 * merges and searches lists of them. A history entry enters through buildGenerationRecord, which
 * flattens its snapshot; stored JSON enters through normalizeGenerationRecord, which replaces or
 * drops fields it cannot use. Both paths trim optional text and share newGenerationRecordId, so a
 * record has the same shape whichever way it came. mergeGenerationRecords puts new records in
 * front, and recordsDocumentText relies on that order when it cuts the list to its limit. No state
 * is held between calls; the time and the random source are passed in.
 */
#include "frontend/generation/history/generation_record.h"

#include <algorithm>
#include <set>

#include "base/app_identity.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/history/history_json.h"

namespace varnook::frontend {

namespace hj = history_json;

namespace {

// Trimmed text, absent when blank or not text.
std::optional<std::string> trimmedText(const Json& object, const char* key) {
  const auto v = hj::text(object, key);
  if (!v) return std::nullopt;
  std::string t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> nonBlank(std::string_view value) {
  std::string t = text::trim(value);
  if (t.empty()) return std::nullopt;
  return t;
}

// Absent text is written as null, so these members appear in the document whether or not a value
// was set.
Json nullableText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The comparison is exact and case-sensitive. A LoRA with another category is still read, just
// without a category.
bool isLoraCategory(std::string_view c) {
  return c == "detail" || c == "character" || c == "style" || c == "pose" || c == "other";
}

// Guards the mode text before it is stored, since the record holds the mode as a plain string that
// would accept anything.
bool isModeId(std::string_view m) { return parseGenerationMode(m).has_value(); }

std::string fileNameKey(std::string_view name) { return text::toLower(text::trim(text::lastPathSegment(name))); }

// Each digit scales one random double to 0..35: 0.5 gives 18, which is "i". The final % 36 keeps
// the index inside the digit string even if the product reached 36.
std::string base36(Random& random, int length) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < length; ++i) out.push_back(digits[static_cast<int>(random.nextDouble() * 36) % 36]);
  return out;
}

}  // namespace

void to_json(Json& j, const GenerationRecordLora& lora) {
  j = Json{{"name", lora.name}};
  hj::putOptional(j, "category", lora.category);
  j["enabled"] = lora.enabled;
  j["strength"] = numberJson(lora.strength);
  hj::putOptional(j, "triggerWords", lora.triggerWords);
  hj::putOptional(j, "positiveAddon", lora.positiveAddon);
  hj::putOptional(j, "negativeAddon", lora.negativeAddon);
}

void to_json(Json& j, const GenerationRecordPromptAddons& addons) {
  j = Json::object();
  hj::putOptional(j, "modePresetEnabled", addons.modePresetEnabled);
  // An empty map is written as {}, which keeps "no add-ons recorded" distinct from an absent map.
  if (addons.loraAddonStates) {
    Json states = Json::object();
    for (const auto& [id, on] : *addons.loraAddonStates) states[id] = on;
    j["loraAddonStates"] = std::move(states);
  }
}

void to_json(Json& j, const GenerationRecord& r) {
  // The name comes from the constant rather than r.app, so a changed app field never reaches the
  // document. This assignment also replaces whatever j held, so it has to stay ahead of the other
  // members.
  j = Json{{"id", r.id}, {"app", kProductName}, {"appVersion", r.appVersion}, {"createdAt", r.createdAt}};
  hj::putOptional(j, "promptId", r.promptId);
  j["outputFilename"] = r.outputFilename;
  hj::putOptional(j, "comfyFilename", r.comfyFilename);
  hj::putOptional(j, "outputPath", r.outputPath);
  j["positivePrompt"] = r.positivePrompt;
  j["negativePrompt"] = r.negativePrompt;
  hj::putOptional(j, "positivePromptTemplate", r.positivePromptTemplate);
  hj::putOptional(j, "negativePromptTemplate", r.negativePromptTemplate);
  j["generationMode"] = r.generationMode;
  j["workflowTemplate"] = r.workflowTemplate;
  j["checkpoint"] = nullableText(r.checkpoint);
  j["animaModel"] = nullableText(r.animaModel);
  j["textEncoder"] = nullableText(r.textEncoder);
  j["vae"] = nullableText(r.vae);
  j["optionalVae"] = nullableText(r.optionalVae);
  j["loras"] = r.loras;
  j["width"] = numberJson(r.width);
  j["height"] = numberJson(r.height);
  j["steps"] = numberJson(r.steps);
  j["cfg"] = numberJson(r.cfg);
  j["sampler"] = r.sampler;
  j["scheduler"] = r.scheduler;
  j["seed"] = r.seed;
  j["randomizeSeed"] = r.randomizeSeed;
  j["batchSize"] = numberJson(r.batchSize);
  j["filenamePrefix"] = r.filenamePrefix;
  hj::putOptional(j, "promptAddons", r.promptAddons);
  hj::putOptional(j, "workflowApiJson", r.workflowApiJson);
  hj::putOptional(j, "serverUrl", r.serverUrl);
  hj::putOptional(j, "serverName", r.serverName);
}

void to_json(Json& j, const GenerationRestoreCandidate& c) { j = Json{{"record", c.record}, {"source", c.source}}; }

std::optional<GenerationRecordLora> generationRecordLoraFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto name = trimmedText(j, "name");
  if (!name) return std::nullopt;
  GenerationRecordLora lora;
  lora.name = *name;
  if (const auto c = hj::text(j, "category"); c && isLoraCategory(*c)) lora.category = *c;
  // A missing switch counts as on and a missing strength as 1, the same defaults
  // buildGenerationRecord applies to a library slot.
  lora.enabled = jsonBool(j, "enabled", true);
  lora.strength = hj::number(j, "strength").value_or(1);
  if (const Json& words = jsonMember(j, "triggerWords"); words.is_array()) {
    std::vector<std::string> kept;
    for (const Json& w : words) {
      // The trim is only a test here; the word is kept with its own spaces. [" a ", "", 3] becomes
      // [" a "], and an array with nothing usable gives an empty list rather than an absent one.
      if (w.is_string() && !text::trim(w.get<std::string>()).empty()) kept.push_back(w.get<std::string>());
    }
    lora.triggerWords = std::move(kept);
  }
  lora.positiveAddon = trimmedText(j, "positiveAddon");
  lora.negativeAddon = trimmedText(j, "negativeAddon");
  return lora;
}

std::string newGenerationRecordId(std::string_view promptId, std::string_view fileName, std::string_view time,
                                  Random& random) {
  // The UUID is used alone, without the prompt id or file name. The text below is assembled only
  // when it comes back empty.
  if (std::string uuid = random.uuid(); !uuid.empty()) return uuid;
  std::string seed;
  seed.append(promptId).append("-").append(fileName).append("-").append(time);
  std::string cleaned;
  // Collapses each run of other characters into one dash. Prompt id "p1", file "a_(1).png" and
  // time "12:30" give "p1-a-1-png-12-30". Bytes of non-ASCII text count as other characters, so a
  // name in Japanese shrinks to a single dash.
  bool inRun = false;
  for (const char c : seed) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      cleaned.push_back(c);
      inRun = false;
    } else if (!inRun) {
      cleaned.push_back('-');
      inRun = true;
    }
  }
  // The cut can remove the time or part of the file name, so the random tail is added after it and
  // always survives. The longest result is 10 + 80 + 1 + 8 = 99 characters.
  if (cleaned.size() > 80) cleaned.resize(80);
  return "generated-" + cleaned + "-" + base36(random, 8);
}

std::optional<GenerationRecord> normalizeGenerationRecord(const Json& value, std::string_view nowIso, Random& random) {
  if (!value.is_object()) return std::nullopt;
  GenerationRecord r;
  const auto outputFilename = trimmedText(value, "outputFilename");
  // The one field a record cannot do without. Leaving here also means a rejected item draws
  // nothing from the random source.
  if (!outputFilename) return std::nullopt;
  r.outputFilename = *outputFilename;
  r.promptId = trimmedText(value, "promptId");

  const auto createdAt = hj::text(value, "createdAt");
  // Must be settled before the id, because a fallback id is built from the prompt id, the file
  // name and this time.
  r.createdAt = createdAt && !createdAt->empty() ? *createdAt : std::string(nowIso);
  const auto id = hj::text(value, "id");
  // A usable id is kept exactly as stored, spaces included, so references to it still match. An
  // item without one gets a fresh random id on each read until the record is saved.
  r.id = id && !text::trim(*id).empty() ? *id
                                         : newGenerationRecordId(r.promptId.value_or(""), r.outputFilename,
                                                                 r.createdAt, random);
  r.appVersion = jsonText(value, "appVersion", r.appVersion);
  r.comfyFilename = trimmedText(value, "comfyFilename");
  r.outputPath = trimmedText(value, "outputPath");
  r.positivePrompt = jsonText(value, "positivePrompt");
  r.negativePrompt = jsonText(value, "negativePrompt");
  r.positivePromptTemplate = hj::text(value, "positivePromptTemplate");
  r.negativePromptTemplate = hj::text(value, "negativePromptTemplate");
  // An unknown mode leaves the default "standard" in place instead of rejecting the record.
  if (const auto mode = hj::text(value, "generationMode"); mode && isModeId(*mode)) r.generationMode = *mode;
  r.workflowTemplate = jsonText(value, "workflowTemplate", r.workflowTemplate);
  r.checkpoint = trimmedText(value, "checkpoint");
  r.animaModel = trimmedText(value, "animaModel");
  r.textEncoder = trimmedText(value, "textEncoder");
  r.vae = trimmedText(value, "vae");
  r.optionalVae = trimmedText(value, "optionalVae");
  if (const Json& loras = jsonMember(value, "loras"); loras.is_array()) {
    for (const Json& item : loras) {
      // An entry without a usable name is skipped on its own; the remaining LoRAs keep their
      // order.
      if (auto lora = generationRecordLoraFromJson(item)) r.loras.push_back(std::move(*lora));
    }
  }
  r.width = hj::number(value, "width").value_or(r.width);
  r.height = hj::number(value, "height").value_or(r.height);
  r.steps = hj::number(value, "steps").value_or(r.steps);
  r.cfg = hj::number(value, "cfg").value_or(r.cfg);
  r.sampler = jsonText(value, "sampler", r.sampler);
  r.scheduler = jsonText(value, "scheduler", r.scheduler);
  // Kept as JSON so that a seed stored as text goes back out as text. Null, a boolean or an object
  // leaves the default -1.
  if (const Json& seed = jsonMember(value, "seed"); seed.is_string() || hj::number(seed)) r.seed = seed;
  r.randomizeSeed = jsonBool(value, "randomizeSeed", false);
  r.batchSize = hj::number(value, "batchSize").value_or(r.batchSize);
  r.filenamePrefix = jsonText(value, "filenamePrefix", r.filenamePrefix);
  if (const Json& addons = jsonMember(value, "promptAddons"); addons.is_object()) {
    // An object with no usable members still gives a present but empty value, unlike a missing
    // promptAddons.
    GenerationRecordPromptAddons a;
    if (const Json& m = jsonMember(addons, "modePresetEnabled"); m.is_boolean()) a.modePresetEnabled = m.get<bool>();
    if (const Json& states = jsonMember(addons, "loraAddonStates"); states.is_object()) {
      a.loraAddonStates = tickStatesFromJson(states);
    }
    r.promptAddons = std::move(a);
  }
  // Tests for the key, not its value, so an explicit null is kept as a present value. The check
  // must come first because operator[] on a const object requires the key to exist.
  if (value.contains("workflowApiJson")) r.workflowApiJson = value["workflowApiJson"];
  r.serverUrl = trimmedText(value, "serverUrl");
  r.serverName = trimmedText(value, "serverName");
  return r;
}

RecordsDocumentContent recordsFromDocument(const Json& document, std::string_view nowIso, Random& random) {
  RecordsDocumentContent content;
  const Json* list = nullptr;
  if (document.is_array()) {
    list = &document;
  } else if (const Json& records = jsonMember(document, "records"); records.is_array()) {
    list = &records;
  }
  if (!list) return content;
  // Set before the items are looked at, so it speaks of the document's shape only: [] and a list
  // whose items are all rejected both count as having a list, while {"records": {}} does not.
  content.hasRecordList = true;
  content.records.reserve(list->size());
  for (const Json& item : *list) {
    if (auto record = normalizeGenerationRecord(item, nowIso, random)) content.records.push_back(std::move(*record));
  }
  return content;
}

Result<std::vector<GenerationRecord>> parseRecordsDocument(std::string_view textValue, std::string_view nowIso,
                                                           Random& random) {
  using R = Result<std::vector<GenerationRecord>>;
  // Empty text is not valid JSON, so without this test an empty file would be reported as a
  // failure.
  if (text::trim(textValue).empty()) return std::vector<GenerationRecord>{};
  const Json document = parseJsonOrDiscarded(textValue);
  if (document.is_discarded()) return R::failure("generation metadata records are not valid JSON");
  // The hasRecordList flag is dropped here: {"x": 1} succeeds with no records, just like []. A
  // caller that must tell them apart needs recordsFromDocument.
  return recordsFromDocument(document, nowIso, random).records;
}

std::string recordsDocumentText(const std::vector<GenerationRecord>& records, std::string_view nowIso) {
  Json list = Json::array();
  // Records past the limit are left out without notice, so the caller must pass the ones worth
  // keeping first, as mergeGenerationRecords orders them.
  const std::size_t count = std::min(records.size(), kGenerationRecordLimit);
  for (std::size_t i = 0; i < count; ++i) list.push_back(records[i]);
  return dumpJson(Json{{"version", 1}, {"records", std::move(list)}, {"updatedAt", std::string(nowIso)}});
}

std::optional<GenerationRecord> buildGenerationRecord(const HistoryEntry& entry, std::string_view nowIso,
                                                      Random& random) {
  if (!entry.snapshot) return std::nullopt;
  const GenerationSnapshot& snap = *entry.snapshot;
  // The name given on saving is preferred; the name reported for the image serves when nothing was
  // saved.
  const std::string& fileName = !entry.image.save.fileName.empty() ? entry.image.save.fileName : entry.image.filename;
  const auto outputFilename = nonBlank(fileName);
  if (!outputFilename) return std::nullopt;

  GenerationRecord r;
  r.createdAt = !entry.completedAt.empty() ? entry.completedAt
                : !entry.createdAt.empty() ? entry.createdAt
                                           : std::string(nowIso);
  // Reusing the entry's id keeps the record the same across repeated builds. The fallback reads
  // createdAt, so that is set first.
  r.id = entry.generationRecordId && !entry.generationRecordId->empty()
             ? *entry.generationRecordId
             : newGenerationRecordId(entry.promptId, *outputFilename, r.createdAt, random);
  r.promptId = nonBlank(entry.promptId);
  r.outputFilename = *outputFilename;
  r.comfyFilename = nonBlank(entry.image.filename);
  r.outputPath = nonBlank(entry.image.save.fullPath);
  r.positivePrompt = snap.positivePrompt;
  r.negativePrompt = snap.negativePrompt;
  r.positivePromptTemplate = snap.positivePromptTemplate;
  r.negativePromptTemplate = snap.negativePromptTemplate;
  r.generationMode = generationModeId(snap.generationMode.value_or(GenerationMode::Standard));
  r.filenamePrefix = snap.filenamePrefix;

  const WorkflowSettings& w = snap.workflow;
  r.workflowTemplate = w.template_id;
  r.width = w.width;
  r.height = w.height;
  r.steps = w.steps;
  r.cfg = w.cfg;
  r.sampler = w.sampler_name;
  r.scheduler = w.scheduler;
  r.batchSize = w.batch_size;

  const Json& library = snap.modelLibrary;
  const ModelLibrary models = ModelLibrary::fromJson(library);
  r.checkpoint = nonBlank(models.selectedCheckpoint);
  r.animaModel = nonBlank(models.animaModel);
  r.textEncoder = nonBlank(models.animaTextEncoder);
  r.vae = nonBlank(models.animaVae);
  r.optionalVae = nonBlank(models.selectedVae);

  // Only these two slots of the library are recorded, read from its "detail_lora" and
  // "character_lora" members. A slot with no selection is skipped, but a disabled one is kept with
  // enabled set to false.
  for (const char* category : {"detail", "character"}) {
    const Json& slot = jsonMember(library, (std::string(category) + "_lora").c_str());
    const auto name = nonBlank(jsonText(slot, "selected"));
    if (!name) continue;
    GenerationRecordLora lora;
    lora.name = *name;
    lora.category = category;
    lora.enabled = jsonBool(slot, "enabled", true);
    lora.strength = hj::number(slot, "strength").value_or(1);
    const auto& addons = snap.promptAddons.addons;
    // Takes the first LoRA add-on belonging to this slot. Without a match the LoRA is still
    // recorded, with its trigger words and add-on texts absent.
    const auto addon = std::find_if(addons.begin(), addons.end(), [&](const PromptAddon& a) {
      return a.source == "lora" && a.slot && *a.slot == category;
    });
    if (addon != addons.end()) {
      lora.triggerWords = addon->triggerWords;
      if (addon->positive) lora.positiveAddon = nonBlank(*addon->positive);
      if (addon->negative) lora.negativeAddon = nonBlank(*addon->negative);
    }
    r.loras.push_back(std::move(lora));
  }

  // The seed really used wins over the one in the settings, while the randomize flag follows what
  // was entered. An input of -1 that ran with 42 is stored as seed 42 with randomizeSeed true, so
  // the image can be repeated and the setting restored.
  r.seed = entry.usedSeed ? *entry.usedSeed : w.seed;
  r.randomizeSeed = snap.inputSeed == -1;
  r.promptAddons = GenerationRecordPromptAddons{snap.promptAddons.modePresetEnabled, snap.promptAddons.loraAddonStates};
  if (entry.workflowJson) {
    Json parsed = parseJsonOrDiscarded(*entry.workflowJson);
    // Text that does not parse is stored as a JSON string, so the workflow is kept rather than
    // lost.
    r.workflowApiJson = parsed.is_discarded() ? Json(*entry.workflowJson) : std::move(parsed);
  }
  r.serverUrl = entry.serverUrl;
  r.serverName = entry.serverName;
  return r;
}

BuiltGenerationRecords buildGenerationRecords(const std::vector<HistoryEntry>& entries, std::string_view nowIso,
                                              Random& random) {
  BuiltGenerationRecords built;
  // Works on a copy, leaving the caller's entries unchanged. Entries that yield no record stay in
  // the result, so entries can outnumber records and positions in the two lists need not
  // correspond.
  built.entries = entries;
  for (HistoryEntry& entry : built.entries) {
    if (auto record = buildGenerationRecord(entry, nowIso, random)) {
      // Has to run before the record is moved from on the next step. With the id stored, building
      // again from the returned entries gives the same ids.
      entry.generationRecordId = record->id;
      built.records.push_back(std::move(*record));
    }
  }
  return built;
}

std::string normalizeRecordPath(std::string_view path) {
  std::string p = text::trim(path);
  // " C:\Out\A.PNG " becomes "c:/out/a.png". The result is for comparing only, as lower-casing may
  // no longer name the file on a case-sensitive system.
  std::replace(p.begin(), p.end(), '\\', '/');
  return text::toLower(p);
}

std::string generationRecordKey(const GenerationRecord& record) {
  if (record.outputPath && !record.outputPath->empty()) {
    if (std::string path = normalizeRecordPath(*record.outputPath); !path.empty()) return "path:" + path;
  }
  // The prefixes keep the two kinds of key apart, so a record with a path never equals one
  // without. File "A.png" from prompt "p1" gives "name:a.png:p1"; the prompt id separates equal
  // file names from different runs.
  return "name:" + text::toLower(text::lastPathSegment(record.outputFilename)) + ":" + record.promptId.value_or("");
}

std::vector<GenerationRecord> mergeGenerationRecords(const std::vector<GenerationRecord>& existing,
                                                     const std::vector<GenerationRecord>& added) {
  std::vector<GenerationRecord> merged;
  std::set<std::string> seen;
  // The order decides which duplicate survives: a new record replaces the stored one with the same
  // key. Duplicates within one list are dropped as well.
  for (const auto* list : {&added, &existing}) {
    for (const GenerationRecord& record : *list) {
      // Checked before inserting, so the oldest end is what falls off. Three new records and 500
      // existing ones with distinct keys give the three plus the first 497.
      if (merged.size() == kGenerationRecordLimit) return merged;
      if (seen.insert(generationRecordKey(record)).second) merged.push_back(record);
    }
  }
  return merged;
}

std::optional<GenerationRecord> findGenerationRecord(const std::vector<GenerationRecord>& records,
                                                     std::string_view fileName, std::string_view sourcePath) {
  // A path that matches nothing does not end the search; it falls through to the file names, so an
  // image that was moved or copied can still be found.
  if (const std::string path = normalizeRecordPath(sourcePath); !path.empty()) {
    for (const GenerationRecord& r : records) {
      if (r.outputPath && normalizeRecordPath(*r.outputPath) == path) return r;
    }
  }
  const std::string name = fileNameKey(fileName);
  // Without this, an empty name would match a record whose ComfyUI name reduces to nothing.
  if (name.empty()) return std::nullopt;
  // Every output name is tried before any ComfyUI name, so a later record's output name beats an
  // earlier record's ComfyUI name. Within a pass the first match wins, which is the most recently
  // added one in a merged list.
  for (const GenerationRecord& r : records) {
    if (fileNameKey(r.outputFilename) == name) return r;
  }
  for (const GenerationRecord& r : records) {
    if (r.comfyFilename && fileNameKey(*r.comfyFilename) == name) return r;
  }
  return std::nullopt;
}

}  // namespace varnook::frontend
