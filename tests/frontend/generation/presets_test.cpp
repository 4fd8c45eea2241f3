/*
 * Checks the life of generation presets: loading from the local store, sanitising stored or
 * imported JSON, judging a preset against the active mode, applying it to the model library, and
 * editing, exporting and importing lists. The fixture gives each test its own empty in-memory
 * store, a fixed time and a random source for ids. Loading may write back to the store, so several
 * tests look at both the returned presets and the stored text. The list operations return new
 * lists, which lets a test run several of them on the same input. Distinct ids are a rule checked
 * throughout, since rename, duplicate and delete find a preset by its id.
 */
#include "frontend/generation/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/fake_clock.h"

namespace varnook::frontend {
namespace {

constexpr const char* kNow = "2026-12-16T10:00:00.000Z";
// The same instant as kNow, in milliseconds since the Unix epoch. Change both together.
constexpr std::int64_t kNowMs = 1797415200000;

// gtest builds a new fixture object per test, so nothing stored by one test reaches the next.
// Calling load() twice within a test acts as a restart on the same store.
class PresetsTest : public ::testing::Test {
 protected:
  std::vector<Preset> load() { return loadPresets(store_, kNow, kNowMs, *random_); }
  // A missing key reads as JSON null. Text that is not JSON makes parse throw, so tests with
  // damaged stores compare the raw string instead.
  Json stored() const { return Json::parse(store_.value(kPresetsKey).value_or("null")); }

  MemoryLocalStore store_;
  std::shared_ptr<Random> random_ = systemRandom();
};

std::vector<std::string> names(const std::vector<Preset>& presets) {
  std::vector<std::string> out;
  for (const Preset& p : presets) out.push_back(p.name);
  return out;
}

TEST_F(PresetsTest, aFirstStartStoresTheFourBuiltInPresets) {
  const std::vector<Preset> presets = load();
  EXPECT_EQ(names(presets),
            (std::vector<std::string>{"Basic txt2img", "Fast Test", "LoRA Standard", "Anima Qwen 1024"}));
  // A set drops repeats, so four entries prove that all four ids differ.
  std::set<std::string> ids;
  for (const Preset& p : presets) ids.insert(p.id);
  EXPECT_EQ(ids.size(), 4u);
  const Preset& fast = presets[1];
  EXPECT_EQ(fast.workflow.width, 768);
  EXPECT_EQ(fast.workflow.steps, 16);
  EXPECT_EQ(fast.workflow.sampler_name, "euler");
  const Preset& anima = presets[3];
  EXPECT_EQ(anima.generationMode, GenerationMode::Anima);
  EXPECT_EQ(anima.workflow.filename_prefix, "Anima");
  EXPECT_EQ(anima.workflowTemplate, "anima_qwen_txt2img");
  // Stored, compact, version 1.
  EXPECT_EQ(stored()["version"], 1);
  EXPECT_EQ(stored()["presets"].size(), 4u);
  EXPECT_EQ(store_.value(kPresetsKey)->find('\n'), std::string::npos);
  // In Anima mode the Anima preset is selected; in Standard the first.
  EXPECT_EQ(pickPresetSelection(presets, "", GenerationMode::Anima), anima.id);
  EXPECT_EQ(pickPresetSelection(presets, "", GenerationMode::Standard), presets[0].id);
  // A second load reads what is stored.
  EXPECT_EQ(load(), presets);
}

TEST_F(PresetsTest, damagedOrForeignStoresReadAsTheBuiltInPresetsWithoutBeingOverwritten) {
  // Three kinds of rejection: text that does not parse, an object with another version number, and
  // valid JSON that is not an object.
  for (const char* text : {"not json", R"({"version":2,"presets":[]})", "[1,2]"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store_.set(kPresetsKey, text));
    EXPECT_EQ(load().size(), 4u);
    // The raw text must survive the load. Writing the built-in presets back here would destroy
    // data that another version may still be able to read.
    EXPECT_EQ(*store_.value(kPresetsKey), text);
  }
}

TEST_F(PresetsTest, presetsWrittenBeforeModesGetModesFromTheirTemplatesAndTheAnimaPreset) {
  ASSERT_TRUE(store_.set(kPresetsKey, R"({"version":1,"presets":[
      {"id":"a","name":"Pony one","settings":{"workflow":{"template_id":"pony_special"}}},
      {"id":"b","name":"Mine","settings":{"workflow":{"template_id":"txt2img_lora","width":3000}}}]})"));
  const std::vector<Preset> presets = load();
  EXPECT_EQ(names(presets), (std::vector<std::string>{"Pony one", "Mine", "Anima Qwen 1024"}));
  // An unknown template loads as basic_txt2img, its mode still from the stored text.
  EXPECT_EQ(presets[0].workflowTemplate, "basic_txt2img");
  // The stored width of 3000 is clamped to the upper limit of 2048.
  EXPECT_EQ(presets[1].workflow.width, 2048);
  EXPECT_EQ(presets[1].generationMode, GenerationMode::Standard);
  // Two presets went in and three are stored: the added Anima preset is saved during the load, not
  // just returned.
  EXPECT_EQ(stored()["presets"].size(), 3u);  // written back

  // A stored empty list loads as the single Anima preset.
  ASSERT_TRUE(store_.set(kPresetsKey, R"({"version":1,"presets":[]})"));
  // An empty list differs from a missing key: a missing key gives all four built-in presets, an
  // empty list only the added one.
  EXPECT_EQ(names(load()), (std::vector<std::string>{"Anima Qwen 1024"}));
}

// One damaged entry must not cost the user the rest of the list, and one damaged field must not
// cost the rest of its preset. Entries that are not objects are dropped; inside an object each bad
// field falls back to its default or its nearest limit.
TEST_F(PresetsTest, sanitisingTakesWhatIsValidAndDefaultsTheRest) {
  const Json list = Json::parse(R"([
    5,
    {"id":"x","name":"   ","generationMode":"pony","settings":{
      "model":{"selectedCheckpoint":"a.safetensors","detailLora":{"enabled":false,"selected":"d.safetensors","strength":9},
               "characterLora":"nope","anima":{"model":"m.safetensors","textEncoder":3}},
      "workflow":{"steps":200,"cfg":0.2,"template_id":"txt2img_optional_vae","use_optional_vae":false},
      "positivePrompt":"p","promptAddons":{"enabledOverrides":{"mode:pony":false,"x":"yes"}},
      "promptRefinement":{"blocklist":[" keep ",4]}}},
    {"id":"x","name":"Twin","settings":"broken"}
  ])");
  const std::vector<Preset> presets = sanitizePresetList(list, kNow, kNowMs, *random_);
  // The number 5 is dropped, while the preset with broken settings is kept.
  ASSERT_EQ(presets.size(), 2u);
  const Preset& p = presets[0];
  EXPECT_EQ(p.id, "x");
  EXPECT_EQ(p.name, "Untitled Preset");
  EXPECT_EQ(p.generationMode, GenerationMode::Pony);
  EXPECT_EQ(p.createdAt, kNow);
  // Strength 9 is clamped to 1.5, and the valid fields beside it are kept.
  EXPECT_EQ(p.model.detailLora, (PresetLoraSlot{false, "d.safetensors", 1.5}));
  // The slot was a string instead of an object, so the whole slot takes its defaults: enabled,
  // nothing selected, strength 0.8.
  EXPECT_EQ(p.model.characterLora, (PresetLoraSlot{true, "", 0.8}));
  EXPECT_EQ(p.model.animaModel, "m.safetensors");
  // The stored text encoder is a number, so the default name replaces it, while the valid model
  // name next to it stays.
  EXPECT_EQ(p.model.animaTextEncoder, "qwen_3_06b_base.safetensors");
  // Steps and cfg are clamped from opposite sides: 200 comes down to 80 and 0.2 goes up to 1.0.
  EXPECT_EQ(p.workflow.steps, 80);
  EXPECT_EQ(p.workflow.cfg, 1.0);
  EXPECT_TRUE(p.workflow.use_optional_vae);  // from the template
  EXPECT_EQ(p.negativePrompt.substr(0, 11), "low quality");
  // The entry with the string "yes" is dropped, not read as true.
  EXPECT_EQ(p.enabledOverrides, (std::map<std::string, bool>{{"mode:pony", false}}));
  // Blocklist entries are filtered by type but not trimmed, so the spaces stay and the number 4
  // goes.
  EXPECT_EQ(p.blocklist, (std::vector<std::string>{" keep "}));
  // The repeated id gets a new one; broken settings give all defaults.
  EXPECT_NE(presets[1].id, "x");
  // A null input yields the default settings, so this comparison holds without listing the
  // defaults again.
  EXPECT_EQ(presets[1].workflow, sanitizeWorkflowSettings(Json()));
  EXPECT_EQ(presets[1].positivePrompt.substr(0, 11), "masterpiece");
}

TEST_F(PresetsTest, modeFitAndMismatchTexts) {
  std::vector<Preset> presets = builtInPresets(kNow, kNowMs, *random_);
  const Preset& basic = presets[0];
  Preset animaWithStandardTemplate = presets[3];
  // The template id is held in two places, and both are set so that the preset stays consistent.
  animaWithStandardTemplate.workflow.template_id = animaWithStandardTemplate.workflowTemplate = "basic_txt2img";
  EXPECT_TRUE(presetModeMismatch(basic, GenerationMode::Standard).empty());
  // The wording depends on both sides: a preset for another mode used in Anima warns about the
  // workflow, an Anima preset used elsewhere warns about its model files, and other pairs get the
  // general sentence.
  EXPECT_EQ(presetModeMismatch(basic, GenerationMode::Anima),
            "このPresetはStandard用です。Anima Modeで適用するとWorkflow設定が切り替わる可能性があります。");
  EXPECT_EQ(presetModeMismatch(presets[3], GenerationMode::Pony),
            "このPresetはAnima用です。Pony Modeで適用するとAnima専用Model / Text Encoder / VAE設定が含まれます。");
  EXPECT_EQ(presetModeMismatch(basic, GenerationMode::Advanced),
            "このPresetはStandard用です。現在のAdvanced Modeとは異なります。");
  // An Anima preset on the Standard template does not fit the Anima mode.
  EXPECT_FALSE(presetFitsMode(animaWithStandardTemplate, GenerationMode::Anima));
  EXPECT_FALSE(presetModeMismatch(animaWithStandardTemplate, GenerationMode::Anima).empty());
  // The verdict of a preset that does not fit is only the mismatch.
  PresetValidationContext anima;
  anima.activeMode = GenerationMode::Anima;
  const WorkflowValidation v = validatePreset(basic, anima);
  EXPECT_EQ(v.warnings, (std::vector<std::string>{presetModeMismatch(basic, GenerationMode::Anima)}));
  // Neither the preset nor the context names a checkpoint, which is an error when the modes agree.
  // No errors here shows that the mismatch replaces the other findings.
  EXPECT_TRUE(v.errors.empty());
}

// A built-in preset names no checkpoint: its verdict says so only while none
// is chosen, and applying it keeps the one chosen.
TEST_F(PresetsTest, aPresetWithoutACheckpointKeepsTheChosenOne) {
  // Held by value because the vector returned by the call is destroyed at the end of this
  // statement; a reference to its element would dangle.
  const Preset basic = builtInPresets(kNow, kNowMs, *random_)[0];
  ASSERT_TRUE(basic.model.selectedCheckpoint.empty());
  // Looks for this one text, so other errors in the same verdict do not affect the result.
  const auto hasNoCheckpointError = [](const WorkflowValidation& v) {
    return std::find(v.errors.begin(), v.errors.end(), "Checkpointが選択されていません。") != v.errors.end();
  };
  PresetValidationContext context;
  // Must be the preset's own mode. With another one the verdict holds just the mismatch, and the
  // checkpoint error could not appear.
  context.activeMode = GenerationMode::Standard;
  context.modelLibrary = Json{{"selected_checkpoint", ""}};
  EXPECT_TRUE(hasNoCheckpointError(validatePreset(basic, context)));
  context.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
  EXPECT_FALSE(hasNoCheckpointError(validatePreset(basic, context)));
  EXPECT_EQ(modelLibraryWithPreset(context.modelLibrary, basic)["selected_checkpoint"], "sdxl_base.safetensors");
  // A preset that names one brings it.
  Preset named = basic;
  named.model.selectedCheckpoint = "pony.safetensors";
  EXPECT_EQ(modelLibraryWithPreset(context.modelLibrary, named)["selected_checkpoint"], "pony.safetensors");
}

TEST_F(PresetsTest, fromCurrentRenameDuplicateAndDelete) {
  PresetSource source;
  // The library uses snake_case keys such as text_encoder, while the preset has its own field
  // names. The test goes from library to preset and back, so a key misspelt in either direction
  // shows up.
  source.modelLibrary = Json{{"selected_checkpoint", "c.safetensors"},
                             {"detail_lora", {{"enabled", true}, {"selected", "d.safetensors"}, {"strength", 0.5}}},
                             {"anima", {{"model", "m"}, {"text_encoder", "t"}, {"vae", "v"}}}};
  source.workflow.steps = 40;
  source.mode = GenerationMode::Pony;
  source.positivePrompt = "harbour";
  source.tickStates = {{"mode:pony", false}};
  source.blocklist = {};
  const Preset made = presetFromCurrent("   ", source, kNow, kNowMs, *random_);
  EXPECT_EQ(made.name, "New Preset");
  EXPECT_EQ(made.generationMode, GenerationMode::Pony);
  EXPECT_EQ(made.model.selectedCheckpoint, "c.safetensors");
  EXPECT_EQ(made.model.detailLora.strength, 0.5);
  EXPECT_EQ(made.model.animaTextEncoder, "t");
  EXPECT_EQ(made.workflow.steps, 40);
  EXPECT_EQ(made.enabledOverrides, source.tickStates);
  // Applying writes the model fields back under the library's own names.
  const Json lib = modelLibraryWithPreset(Json{{"custom", 1}}, made);
  EXPECT_EQ(lib["anima"]["text_encoder"], "t");
  EXPECT_EQ(lib["detail_lora"]["selected"], "d.safetensors");
  EXPECT_EQ(lib["custom"], 1);

  std::vector<Preset> list{made, builtInPresets(kNow, kNowMs, *random_)[0]};
  // A blank name keeps the old one but still updates the time.
  const auto renamed = renamePreset(list, made.id, "  ", "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(renamed[0].name, "New Preset");
  EXPECT_EQ(renamed[0].updatedAt, "2027-01-01T00:00:00.000Z");
  // Starts again from the unchanged list, and the new name is trimmed before it is stored.
  EXPECT_EQ(renamePreset(list, made.id, " Dock ", kNow)[0].name, "Dock");
  std::string copyId;
  // The copy goes directly behind its source rather than at the end, and its new id comes back
  // through the last argument so that a caller can select it.
  const auto duplicated = duplicatePreset(list, made.id, kNow, kNowMs, *random_, &copyId);
  EXPECT_EQ(names(duplicated), (std::vector<std::string>{"New Preset", "New Preset Copy", "Basic txt2img"}));
  EXPECT_EQ(duplicated[1].id, copyId);
  EXPECT_NE(copyId, made.id);
  EXPECT_EQ(names(deletePreset(duplicated, made.id)), (std::vector<std::string>{"New Preset Copy", "Basic txt2img"}));
}

TEST_F(PresetsTest, importsAcceptAListOrAnExportAndRefuseAnythingElse) {
  const std::vector<Preset> existing = builtInPresets(kNow, kNowMs, *random_);
  // The last argument is the indentation. With 2 the "presets" key begins a new line after two
  // spaces, which the next check looks for.
  const std::string exported = presetsDocumentText(existing, kNow, 2);
  EXPECT_NE(exported.find("\n  \"presets\""), std::string::npos);
  // All ids clash: every preset is kept under a new id.
  const auto again = parsePresetImport(exported, existing, kNow, kNowMs, *random_);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->size(), 4u);
  std::set<std::string> ids;
  for (const Preset& p : existing) ids.insert(p.id);
  // insert reports false for an id already in the set. As the set starts with the existing ids and
  // grows along the way, this catches clashes with them and between the imported presets.
  for (const Preset& p : *again) EXPECT_TRUE(ids.insert(p.id).second);
  EXPECT_EQ(names(*again), names(existing));
  // A bare list works as well.
  const auto bare = parsePresetImport(R"([{"id":"new","name":"Solo"}])", existing, kNow, kNowMs, *random_);
  ASSERT_TRUE(bare);
  // An id that clashes with nothing is kept.
  EXPECT_EQ(bare->front().id, "new");

  struct Case {
    const char* text;
    const char* error;
  };
  // Two different refusals: the first pair has the wrong overall shape, the second pair is a
  // proper list without a single usable preset. In [1, "x"] both entries are dropped, which leaves
  // nothing to import.
  for (const Case& c : {Case{"5", "Preset JSONの形式が正しくありません。"},
                        Case{R"({"presets":{}})", "Preset JSONの形式が正しくありません。"},
                        Case{"[]", "読み込めるPresetがありません。"}, Case{"[1, \"x\"]", "読み込めるPresetがありません。"}}) {
    SCOPED_TRACE(c.text);
    const auto r = parsePresetImport(c.text, existing, kNow, kNowMs, *random_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A syntax error carries the parser's message.
  const auto broken = parsePresetImport("{", existing, kNow, kNowMs, *random_);
  ASSERT_FALSE(broken);
  // The parser's wording is not fixed here, just that there is some.
  EXPECT_FALSE(broken.error().empty());
}

// A random source that repeats itself still gives distinct ids.
TEST_F(PresetsTest, idsStayDistinctWithARepeatingRandomSource) {
  // Each draw gives 0.5 and the time is fixed as well, so neither can tell two ids apart. Distinct
  // ids then depend on comparing a new id with those already taken.
  testing::FakeRandom same({0.5});
  const std::vector<Preset> presets = builtInPresets(kNow, kNowMs, same);
  std::set<std::string> ids;
  for (const Preset& p : presets) ids.insert(p.id);
  EXPECT_EQ(ids.size(), presets.size());
  // Importing a list over itself makes every id clash while the random source still repeats, the
  // hardest case for finding free ids.
  const auto imported = parsePresetImport(presetsDocumentText(presets, kNow), presets, kNow, kNowMs, same);
  ASSERT_TRUE(imported);
  for (const Preset& p : *imported) EXPECT_TRUE(ids.insert(p.id).second) << p.id;
}

}  // namespace
}  // namespace varnook::frontend
