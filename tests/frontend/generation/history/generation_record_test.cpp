/*
 * Checks how generation records are read from stored JSON, written back, merged, looked up and
 * built from finished history entries. Stored JSON of doubtful quality goes through normalization
 * into a typed record, and most checks then compare the record or the JSON it turns back into. The
 * merge and lookup tests start from records made directly in memory, and the build tests start
 * from one fully filled history entry that each test trims as needed. Time and randomness are
 * passed in as a fixed timestamp and fake random sources, so ids and times can be predicted and
 * the tests share no changing state.
 */
#include <gtest/gtest.h>

#include "frontend/generation/history/generation_record.h"
#include "support/fake_clock.h"

namespace varnook::frontend {
namespace {

using testing::FakeRandom;

// Handed over as the current time throughout. It shows up unchanged in createdAt and updatedAt,
// and with its colons and dot turned into dashes inside ids that are built without a uuid.
constexpr const char* kNow = "2026-12-16T11:15:30.000Z";

// A small record that normalizes successfully. Members of `extra` are assigned by key, so they
// replace a default of the same name: passing outputFilename overrides "a.png" instead of adding a
// second one.
Json storedRecord(Json extra = Json::object()) {
  Json j{{"id", "r1"}, {"createdAt", "2026-01-02T03:04:05.000Z"}, {"outputFilename", "a.png"}};
  for (const auto& [k, v] : extra.items()) j[k] = v;
  return j;
}

// Each call starts a fresh fake with the same sequence, so a result doesn't depend on which cases
// ran before it. The missing-id test relies on that sequence being 0.25.
std::optional<GenerationRecord> normalize(const Json& j) {
  FakeRandom random({0.25});
  return normalizeGenerationRecord(j, kNow, random);
}

// Fills the struct directly, without normalization, so blanks, case and backslashes in names and
// paths reach the tested function as given. Every record gets the same createdAt, so the merge and
// limit tests can only tell newer from older by position in the lists.
GenerationRecord record(const std::string& id, const std::string& file, std::optional<std::string> promptId = {},
                        std::optional<std::string> path = {}) {
  GenerationRecord r;
  r.id = id;
  r.createdAt = kNow;
  r.outputFilename = file;
  r.promptId = std::move(promptId);
  r.outputPath = std::move(path);
  return r;
}

// Keeps the order, so comparing the result checks the sequence as well as which records are left.
std::vector<std::string> ids(const std::vector<GenerationRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// One stored member, and what it reads back as (absent when `expected` is
// discarded).
struct FieldCase {
  const char* field;
  Json stored;
  Json expected;
};

// Marks a member that must be missing from the written JSON. Null can't serve for this, because it
// is a real expected value: a blank checkpoint is written as null, while a blank comfyFilename is
// not written at all.
const Json kAbsent = Json(Json::value_t::discarded);

// Each row changes one member of a valid record, normalizes it and looks at the JSON written from
// the result, so reading and writing are tested together.
TEST(NormalizeGenerationRecord, appliesTheRuleOfEachField) {
  // Wrong types fall back and are not converted: width "832" becomes 1024. Names are trimmed,
  // prompts are kept as stored, and a seed may stay a string. In the loras row, " x " becomes "x",
  // its unknown category disappears and enabled "no" reads as true, although randomizeSeed "yes"
  // reads as false. The entry with a blank name and the bare 5 are dropped, and from {"a", " ", 3}
  // just "a" stays. Expected objects list their members in the order they are written.
  const std::vector<FieldCase> cases = {
      {"promptId", "  ", kAbsent},
      {"promptId", " p-1 ", "p-1"},
      {"promptId", 5, kAbsent},
      {"outputFilename", "  dir/a.png ", "dir/a.png"},
      {"comfyFilename", " ", kAbsent},
      {"comfyFilename", " c.png", "c.png"},
      {"outputPath", 12, kAbsent},
      {"positivePrompt", 3, ""},
      {"positivePrompt", "  kept as stored ", "  kept as stored "},
      {"generationMode", "Pony", "standard"},
      {"generationMode", "anima", "anima"},
      {"workflowTemplate", "no_such_template", "no_such_template"},
      {"workflowTemplate", 7, "basic_txt2img"},
      {"checkpoint", "   ", nullptr},
      {"checkpoint", " m.safetensors ", "m.safetensors"},
      {"vae", false, nullptr},
      {"optionalVae", "v.pt", "v.pt"},
      {"width", "832", 1024},
      {"width", 832, 832},
      {"height", nullptr, 1024},
      {"steps", "many", 30},
      {"cfg", 6.5, 6.5},
      {"sampler", 3, "dpmpp_2m"},
      {"scheduler", "normal", "normal"},
      {"seed", "123", "123"},
      {"seed", true, -1},
      {"seed", 42, 42},
      {"randomizeSeed", "yes", false},
      {"randomizeSeed", true, true},
      {"batchSize", nullptr, 1},
      {"filenamePrefix", "", ""},
      {"filenamePrefix", 1, "Varnook"},
      {"appVersion", 1, "0.2.0-dev"},
      {"app", "Something Else", "Varnook + ComfyUI Link"},
      {"promptAddons", 5, kAbsent},
      {"promptAddons", Json{{"modePresetEnabled", "yes"}, {"loraAddonStates", {{"a", true}, {"b", 1}}}},
       Json{{"loraAddonStates", {{"a", true}}}}},
      {"promptAddons", Json{{"modePresetEnabled", false}, {"loraAddonStates", Json::array()}},
       Json{{"modePresetEnabled", false}}},
      {"workflowApiJson", Json{{"1", {{"class_type", "KSampler"}}}}, Json{{"1", {{"class_type", "KSampler"}}}}},
      {"workflowApiJson", "not a graph", "not a graph"},
      {"loras",
       Json::array({Json{{"name", " x "}, {"category", "weird"}, {"strength", "1"}, {"enabled", "no"}},
                    Json{{"name", "  "}}, 5,
                    Json{{"name", "y"},
                         {"category", "detail"},
                         {"strength", 0.5},
                         {"enabled", false},
                         {"triggerWords", {"a", " ", 3}},
                         {"positiveAddon", "  "},
                         {"negativeAddon", " n "}}}),
       Json::array({Json{{"name", "x"}, {"enabled", true}, {"strength", 1}},
                    Json{{"name", "y"},
                         {"category", "detail"},
                         {"enabled", false},
                         {"strength", 0.5},
                         {"triggerWords", {"a"}},
                         {"negativeAddon", "n"}}})},
      {"loras", "none", Json::array()},
  };
  for (const FieldCase& c : cases) {
    // All rows share one test, so this trace is what names the failing row.
    SCOPED_TRACE(std::string(c.field) + " stored as " + c.stored.dump());
    const auto r = normalize(storedRecord({{c.field, c.stored}}));
    ASSERT_TRUE(r);
    const Json written = *r;
    if (c.expected.is_discarded()) {
      // The streamed text is evaluated only when the check fails, which means the member exists.
      // That matters because indexing a const Json with a missing key is not allowed.
      EXPECT_FALSE(written.contains(c.field)) << written[c.field].dump();
    } else {
      // Must stop the test here, since the next line indexes a const Json and needs the key to be
      // there.
      ASSERT_TRUE(written.contains(c.field));
      EXPECT_EQ(written[c.field], c.expected);
    }
  }
}

// Unlike id and createdAt, the output file name has no fallback, so a blank, non-string or missing
// one rejects the record. A value that isn't an object is rejected too, even an array holding a
// valid record.
TEST(NormalizeGenerationRecord, dropsRecordsWithoutAnOutputFileName) {
  for (const Json& value : {storedRecord({{"outputFilename", "   "}}), storedRecord({{"outputFilename", 5}}),
                            Json{{"id", "r1"}}, Json("a.png"), Json::array({storedRecord()})}) {
    SCOPED_TRACE(value.dump());
    EXPECT_FALSE(normalize(value));
  }
}

TEST(NormalizeGenerationRecord, givesAMissingIdANewOneAndAMissingTimeNow) {
  Json stored = storedRecord();
  stored.erase("id");
  stored.erase("createdAt");
  const auto r = normalize(stored);
  ASSERT_TRUE(r);
  // Replays the sequence used inside normalize(), which gives the expected uuid without spelling
  // it out.
  FakeRandom same({0.25});
  EXPECT_EQ(r->id, same.uuid());
  EXPECT_EQ(r->createdAt, kNow);

  // Written members follow the document's order.
  const Json written = *r;
  std::vector<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.push_back(k);
  // Not alphabetical, so this passes only while Json keeps insertion order. Optional members such
  // as promptId and outputPath are missing because the stored record lacks them, whereas
  // checkpoint and vae are listed because they are written even when null.
  const std::vector<std::string> expected = {
      "id",          "app",         "appVersion",    "createdAt", "outputFilename", "positivePrompt", "negativePrompt",
      "generationMode", "workflowTemplate", "checkpoint", "animaModel", "textEncoder", "vae", "optionalVae",
      "loras",       "width",       "height",        "steps",     "cfg",            "sampler",        "scheduler",
      "seed",        "randomizeSeed", "batchSize",   "filenamePrefix"};
  EXPECT_EQ(keys, expected);
}

// Offers no uuid, which sends newGenerationRecordId down its other path, where the id is put
// together from the prompt id, file name and time.
class NoUuidRandom final : public Random {
 public:
  double nextDouble() override { return 0.5; }
  std::string uuid() override { return ""; }
};

TEST(NewGenerationRecordId, isAUuidWhenThereIsOneElseBuiltFromTheGeneration) {
  FakeRandom random({0.1, 0.9, 0.3});
  const std::string uuid = newGenerationRecordId("p", "a.png", kNow, random);
  ASSERT_EQ(uuid.size(), 36u);
  // Index 14 is the version digit of a uuid: eight characters, a dash, four characters and another
  // dash come before it.
  EXPECT_EQ(uuid[14], '4');

  NoUuidRandom noUuid;
  const std::string id = newGenerationRecordId("p 1", "ö/a.png", kNow, noUuid);
  // "p 1" becomes "p-1", and of "ö/a.png" only "a-png" is left, so the id holds no spaces, slashes
  // or non-ASCII letters. The eight characters after the prefix are checked by length alone.
  const std::string prefix = "generated-p-1-a-png-2026-12-16T11-15-30-000Z-";
  ASSERT_EQ(id.substr(0, prefix.size()), prefix);
  EXPECT_EQ(id.size(), prefix.size() + 8);

  const std::string longId = newGenerationRecordId(std::string(200, 'x'), "a.png", kNow, noUuid);
  // The 200-character prompt id is cut to 80. The compared length is 10 for "generated-", 80 for
  // the cut part and 1 for the dash after it.
  EXPECT_EQ(longId.substr(0, 10 + 80 + 1), "generated-" + std::string(80, 'x') + "-");
}

// Blank text and valid JSON of an unexpected shape both count as an empty list. An unknown version
// number doesn't stop the reading, and a record that fails normalization is left out while its
// neighbours stay, so the list of two gives one.
TEST(ParseRecordsDocument, readsABareListOrTheRecordsMember) {
  const std::string rec = storedRecord().dump();
  struct Case {
    std::string text;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"  \n", 0},
      {"[" + rec + "]", 1},
      {"{\"version\":9,\"records\":[" + rec + ",{\"outputFilename\":\"   \"}]}", 1},
      {"{\"records\":{}}", 0},
      {"42", 0},
  };
  FakeRandom random({0.5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto records = parseRecordsDocument(c.text, kNow, random);
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->size(), c.count);
  }
  // JSON that breaks off is an error, not an empty list, so a caller can tell a damaged document
  // from one without records.
  EXPECT_FALSE(parseRecordsDocument("{\"records\": [", kNow, random));
}

TEST(RecordsDocumentText, writesTheObjectFormWithAtMost500Records) {
  std::vector<GenerationRecord> records;
  // One more than the limit. The cut is made at the end of the list, so r500 is lost and r499
  // becomes the last, which is why callers need the newest records in front.
  for (int i = 0; i < 501; ++i) records.push_back(record("r" + std::to_string(i), "f" + std::to_string(i) + ".png"));
  const Json document = Json::parse(recordsDocumentText(records, kNow));
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["updatedAt"], kNow);
  ASSERT_EQ(document["records"].size(), 500u);
  EXPECT_EQ(document["records"].back()["id"], "r499");

  // A bare list read back is written in the object form.
  FakeRandom random({0.5});
  const auto fromList = parseRecordsDocument("[" + Json(records[0]).dump() + "]", kNow, random);
  ASSERT_TRUE(fromList);
  const Json rewritten = Json::parse(recordsDocumentText(*fromList, kNow));
  ASSERT_TRUE(rewritten.is_object());
  EXPECT_EQ(rewritten["records"][0], Json(records[0]));
}

// Two records with paths are the same output when the paths match after trimming, ignoring case
// and the kind of slash. Without paths, the file name without its folder and the prompt id must
// both match. A record with a path never matches one without, even if name and prompt id agree.
// Added records win and go in front of the existing ones.
TEST(MergeGenerationRecords, keepsTheNewerOfTwoRecordsOfOneOutput) {
  struct Case {
    const char* name;
    std::vector<GenerationRecord> existing;
    std::vector<GenerationRecord> added;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"same path, case and slashes differ",
       {record("old", "img.png", "p1", "C:\\Out\\Img.png")},
       {record("new", "img.png", "p2", " c:/out/IMG.PNG ")},
       {"new"}},
      {"no path, same name, other prompt id",
       {record("old", "img.png", "p1")},
       {record("new", "img.png", "p2")},
       {"new", "old"}},
      {"no path, same name and prompt id, names in other folders and case",
       {record("old", "x/IMG.png", "p1")},
       {record("new", "y\\img.png", "p1")},
       {"new"}},
      {"one with a path, one without",
       {record("old", "img.png", "p1")},
       {record("new", "img.png", "p1", "/out/img.png")},
       {"new", "old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(mergeGenerationRecords(c.existing, c.added)), c.expected);
  }
}

TEST(MergeGenerationRecords, keeps500AndDropsTheOldest) {
  std::vector<GenerationRecord> existing;
  for (int i = 0; i < 500; ++i) existing.push_back(record("r" + std::to_string(i), std::to_string(i) + ".png"));
  // 500 existing plus one added makes 501, so the last existing record, r499, falls off and r498
  // ends the list.
  const auto merged = mergeGenerationRecords(existing, {record("newest", "new.png")});
  ASSERT_EQ(merged.size(), 500u);
  EXPECT_EQ(merged.front().id, "newest");
  EXPECT_EQ(merged.back().id, "r498");
}

TEST(FindGenerationRecord, matchesByPathThenFileNameThenComfyName) {
  GenerationRecord byPath = record("by-path", "shared.png", "p1", "D:\\Images\\Out\\shared.png");
  GenerationRecord byName = record("by-name", "Varnook_0001.PNG", "p2");
  GenerationRecord byComfy = record("by-comfy", "saved.png", "p3");
  // Differs from the output name "saved.png", so the lookup by this name can succeed only through
  // comfyFilename.
  byComfy.comfyFilename = "ComfyUI_00007_.png";
  GenerationRecord sameNameOtherFolder = record("same-name", "shared.png", "p4", "/elsewhere/shared.png");
  // The order matters: sameNameOtherFolder comes before byPath, so a search by name alone would
  // return it. Getting "by-path" therefore proves that the path is tried first, and "same-name"
  // shows that the first match wins once the path is empty or unknown.
  const std::vector<GenerationRecord> records = {sameNameOtherFolder, byPath, byName, byComfy};

  struct Case {
    const char* fileName;
    const char* sourcePath;
    const char* expected;  // nullptr: nothing found
  };
  const std::vector<Case> cases = {
      {"shared.png", "d:/images/out/SHARED.png", "by-path"},
      {"shared.png", "", "same-name"},
      {"shared.png", "/no/such/shared.png", "same-name"},
      {"varnook_0001.png", "", "by-name"},
      {" C:\\drop\\VARNOOK_0001.png ", "", "by-name"},
      {"comfyui_00007_.PNG", "", "by-comfy"},
      {"unknown.png", "", nullptr},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fileName) + " | " + c.sourcePath);
    const auto found = findGenerationRecord(records, c.fileName, c.sourcePath);
    if (!c.expected) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->id, c.expected);
    }
  }
}

// The sources hold different values on purpose: ComfyUI's file name and the saved one differ, and
// completion is five seconds after creation. A wrong choice of source therefore shows up in the
// built record.
HistoryEntry completedEntry() {
  HistoryEntry e;
  e.id = "p1-ComfyUI_00001_.png-t-1";
  e.promptId = "p1";
  e.createdAt = "2026-12-16T10:00:00.000Z";
  e.completedAt = "2026-12-16T10:00:05.000Z";
  e.image.filename = "ComfyUI_00001_.png";
  e.image.save.status = ImageSaveStatus::Saved;
  e.image.save.fileName = "Varnook_20261216_p1_seed7.png";
  e.image.save.fullPath = "/out/Varnook_20261216_p1_seed7.png";
  e.usedSeed = 7;
  e.inputSeed = -1;
  e.workflowJson = "{\n  \"3\": {\"class_type\": \"KSampler\"}\n}";

  GenerationSnapshot s;
  s.positivePrompt = "1girl, masterpiece";
  s.negativePrompt = "lowres";
  // Mixes filled and blank choices. The enabled detail lora has to reach the record, the disabled
  // character lora with a blank selection must not, and blank selections such as selected_vae have
  // to become empty optionals.
  s.modelLibrary = Json{{"selected_checkpoint", "sdxl.safetensors"},
                        {"detail_lora", {{"enabled", true}, {"selected", "detail/add_detail.safetensors"}, {"strength", 0.7}}},
                        {"character_lora", {{"enabled", false}, {"selected", " "}, {"strength", 0.8}}},
                        {"selected_vae", ""},
                        {"anima", {{"model", "anima.safetensors"}, {"text_encoder", ""}, {"vae", "qwen_vae.safetensors"}}}};
  s.workflow.seed = 7;
  // The built record still has randomizeSeed true, so a fixed seed in the workflow doesn't switch
  // it off when the input seed is -1.
  s.workflow.fixed_seed = true;
  s.workflow.sampler_name = "euler";
  s.generationMode = GenerationMode::Pony;
  s.filenamePrefix = "Varnook";
  s.inputSeed = -1;
  // This addon's trigger words and positive text end up on the detail lora of the record, its
  // blank negative text is left out, and its id becomes the key in loraAddonStates.
  PromptAddon lora;
  lora.id = "lora:detail:add_detail";
  lora.source = "lora";
  lora.slot = "detail";
  lora.triggerWords = {"detailed"};
  lora.positive = "detailed";
  lora.negative = "  ";
  s.promptAddons = snapshotPromptAddons({lora});
  e.snapshot = s;
  return e;
}

TEST(BuildGenerationRecord, takesEachFieldFromTheEntryAndItsSnapshot) {
  FakeRandom random({0.5});
  const auto r = buildGenerationRecord(completedEntry(), kNow, random);
  ASSERT_TRUE(r);
  // The completion time is taken, not the entry's createdAt and not the time passed in.
  EXPECT_EQ(r->createdAt, "2026-12-16T10:00:05.000Z");
  EXPECT_EQ(r->promptId, "p1");
  EXPECT_EQ(r->outputFilename, "Varnook_20261216_p1_seed7.png");
  EXPECT_EQ(r->comfyFilename, "ComfyUI_00001_.png");
  EXPECT_EQ(r->outputPath, "/out/Varnook_20261216_p1_seed7.png");
  EXPECT_EQ(r->generationMode, "pony");
  EXPECT_EQ(r->sampler, "euler");
  EXPECT_EQ(r->checkpoint, "sdxl.safetensors");
  EXPECT_EQ(r->optionalVae, std::nullopt);
  EXPECT_EQ(r->animaModel, "anima.safetensors");
  EXPECT_EQ(r->textEncoder, std::nullopt);
  EXPECT_EQ(r->vae, "qwen_vae.safetensors");
  ASSERT_EQ(r->loras.size(), 1u);
  EXPECT_EQ(Json(r->loras[0]), (Json{{"name", "detail/add_detail.safetensors"},
                                     {"category", "detail"},
                                     {"enabled", true},
                                     {"strength", 0.7},
                                     {"triggerWords", {"detailed"}},
                                     {"positiveAddon", "detailed"}}));
  EXPECT_EQ(r->seed, 7);
  EXPECT_TRUE(r->randomizeSeed);
  EXPECT_EQ(Json(*r->promptAddons), (Json{{"modePresetEnabled", true}, {"loraAddonStates", {{"lora:detail:add_detail", true}}}}));
  EXPECT_EQ(r->workflowApiJson, (Json{{"3", {{"class_type", "KSampler"}}}}));

  // What is built is what a later read gives back.
  FakeRandom again({0.5});
  // Normalizing a built record must change nothing. A builder that left untrimmed names or values
  // of a wrong type would fail here.
  EXPECT_EQ(normalizeGenerationRecord(Json(*r), kNow, again), r);
}

TEST(BuildGenerationRecord, needsASnapshotAndAFileName) {
  FakeRandom random({0.5});
  HistoryEntry noSnapshot = completedEntry();
  noSnapshot.snapshot.reset();
  EXPECT_FALSE(buildGenerationRecord(noSnapshot, kNow, random));

  HistoryEntry noName = completedEntry();
  // Both names have to be cleared, because the builder falls back from the saved name to the
  // image's own name, as the unsaved entry below shows.
  noName.image.filename = "";
  noName.image.save.fileName = "";
  EXPECT_FALSE(buildGenerationRecord(noName, kNow, random));

  HistoryEntry unsaved = completedEntry();
  // A default save record has neither name nor path, so outputFilename comes from the image and
  // outputPath stays empty.
  unsaved.image.save = ImageSaveRecord{};
  unsaved.usedSeed.reset();
  unsaved.workflowJson = "{broken";
  const auto r = buildGenerationRecord(unsaved, kNow, random);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->outputFilename, "ComfyUI_00001_.png");
  EXPECT_EQ(r->outputPath, std::nullopt);
  EXPECT_EQ(r->seed, 7);  // the workflow's seed
  // Workflow text that can't be parsed is kept as a JSON string, so it neither gets lost nor
  // prevents the record.
  EXPECT_EQ(r->workflowApiJson, Json("{broken"));
}

TEST(BuildGenerationRecords, givesEachEntryItsRecordId) {
  FakeRandom random({0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9});
  HistoryEntry known = completedEntry();
  // The only difference from `fresh`, so the two results show that an id already on the entry is
  // reused and a missing one is created. The entries are otherwise equal, yet both give a record:
  // building doesn't merge duplicates.
  known.generationRecordId = "kept-id";
  HistoryEntry fresh = completedEntry();
  HistoryEntry noSnapshot = completedEntry();
  noSnapshot.snapshot.reset();
  const auto built = buildGenerationRecords({known, fresh, noSnapshot}, kNow, random);
  // Entries without a record are still returned, so the two lists can differ in length. Match them
  // by generationRecordId and not by index.
  ASSERT_EQ(built.records.size(), 2u);
  ASSERT_EQ(built.entries.size(), 3u);
  EXPECT_EQ(built.records[0].id, "kept-id");
  EXPECT_NE(built.records[1].id, "kept-id");
  EXPECT_EQ(built.entries[0].generationRecordId, "kept-id");
  EXPECT_EQ(built.entries[1].generationRecordId, built.records[1].id);
  EXPECT_EQ(built.entries[2].generationRecordId, std::nullopt);
}

}  // namespace
}  // namespace varnook::frontend
