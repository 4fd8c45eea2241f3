/*
 * Checks that putting an old generation back changes just the parts of the user's state that the
 * chosen scope covers. A restore takes a source, either a generation record or a history entry
 * with a snapshot, plus the current state, and returns a new target with flags, log lines and a
 * toast. The two sources follow different rules: a record is merged into the model library and
 * leaves the blocklist alone, while a snapshot replaces the library whole and brings its own
 * blocklist. The last tests cover showing an entry in the preview and handing on a used seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frontend/generation/history/history_restore.h"

namespace varnook::frontend {
namespace {

// The state before a restore. Its prompts, seed, checkpoint and mode differ from those in
// storedRecord() and entryWithSnapshot(), so a test can tell a kept value from a restored one.
// Reusing a value from either source here would let an expectation pass without any restore.
RestoreTarget currentState() {
  RestoreTarget t;
  t.positivePrompt = "typed positive";
  t.negativePrompt = "typed negative";
  // Just three settings are given here. The others, such as steps, are whatever
  // sanitizeWorkflowSettings yields, which is why the tests compare them with
  // current.workflowSettings instead of a literal.
  t.workflowSettings = sanitizeWorkflowSettings(Json{{"seed", 555}, {"fixed_seed", true}, {"generate_count", 3}});
  t.modelLibrary = Json{{"selected_checkpoint", "current.safetensors"},
                        {"detail_lora", {{"enabled", false}, {"selected", "current_detail"}, {"strength", 0.3}}},
                        {"character_lora", {{"enabled", false}, {"selected", "current_char"}, {"strength", 0.4}}},
                        {"selected_vae", "current_vae"},
                        {"anima", {{"model", "m"}, {"text_encoder", "t"}, {"vae", "v"}}},
                        {"custom_model_folders", {{"checkpoints", "D:/extra"}}}};
  t.generationMode = GenerationMode::Standard;
  t.loraAddonStates = {{"lora:detail:old", true}};
  t.blocklist = {"watermark"};
  return t;
}

// The character LoRA stands before the detail one, and the two differ in enabled flag and
// strength. A restore that filled the slots by position alone would swap them, and the model
// library test would notice.
GenerationRecord storedRecord() {
  GenerationRecord r;
  r.id = "r1";
  r.outputFilename = "a.png";
  r.positivePrompt = "record positive";
  r.negativePrompt = "record negative";
  r.generationMode = "pony";
  r.workflowTemplate = "txt2img_lora";
  r.width = 1024;
  r.height = 1536;
  r.steps = 35;
  r.cfg = 7.5;
  r.sampler = "euler_ancestral";
  r.scheduler = "normal";
  r.seed = 123456;
  r.batchSize = 2;
  r.filenamePrefix = "Restored";
  r.checkpoint = "pony.safetensors";
  r.loras = {GenerationRecordLora{"char.safetensors", "character", true, 0.6, {}, {}, {}},
             GenerationRecordLora{"detail.safetensors", "detail", false, 0.9, {}, {}, {}}};
  // The leading false is the mode preset switch. Together with generationMode "pony" it comes back
  // as the addon state mode:pony = false, beside the LoRA states from the map.
  r.promptAddons = GenerationRecordPromptAddons{false, std::map<std::string, bool>{{"lora:character:char", false}}};
  return r;
}

// Runs the scopes over one record and one state; the flags of a case say whether a value must come
// from the record or from the current state. Settings and Workflow both bring the template, the
// model library and the mode, but Workflow leaves steps and seed as they were.
TEST(RestoreFromRecord, eachScopeSetsItsSectionsAndSaysSo) {
  struct Case {
    RestoreScope scope;
    bool prompts;
    bool settings;  // the workflow settings beyond the template
    bool library;
    const char* toast;
    const char* log;
  };
  const std::vector<Case> cases = {
      {RestoreScope::Prompts, true, false, false, "生成履歴からPromptを復元しました。", "generation metadata restored: prompts"},
      {RestoreScope::Settings, false, true, true, "生成履歴からSettingsを復元しました。",
       "generation metadata restored: settings"},
      {RestoreScope::Workflow, false, false, true, "生成履歴からWorkflowを復元しました。",
       "generation metadata restored: workflow"},
      {RestoreScope::All, true, true, true, "生成履歴からPrompt / Settings / Workflowを復元しました。",
       "generation metadata restored: all"},
  };
  const RestoreTarget current = currentState();
  for (const Case& c : cases) {
    SCOPED_TRACE(restoreScopeName(c.scope));
    const RestoreOutcome out = restoreFromRecord(c.scope, storedRecord(), current);
    const RestoreTarget& t = out.target;
    EXPECT_EQ(t.positivePrompt, c.prompts ? "record positive" : "typed positive");
    EXPECT_EQ(out.restored.prompts, c.prompts);
    EXPECT_EQ(t.workflowSettings.template_id, c.library ? "txt2img_lora" : current.workflowSettings.template_id);
    EXPECT_EQ(t.workflowSettings.steps, c.settings ? 35 : current.workflowSettings.steps);
    // For Workflow the template becomes txt2img_lora while the seed stays 555, so fields of the
    // same settings struct follow different flags.
    EXPECT_EQ(t.workflowSettings.seed, c.settings ? 123456 : 555);
    EXPECT_EQ(t.workflowSettings.generate_count, 3);  // never part of a record
    EXPECT_EQ(jsonText(t.modelLibrary, "selected_checkpoint"),
              c.library ? "pony.safetensors" : "current.safetensors");
    EXPECT_EQ(t.generationMode, c.library ? GenerationMode::Pony : GenerationMode::Standard);
    EXPECT_EQ(out.restored.modelLibrary, c.library);
    // This follows library, not settings: a Workflow restore reports the section as restored
    // because its template changed, even though steps and seed were kept.
    EXPECT_EQ(out.restored.workflowSettings, c.library);
    // A record restore keeps the current blocklist in each of these cases, even for All. History
    // entries differ, see narrowScopesTouchOnlyTheirPart.
    EXPECT_EQ(t.blocklist, current.blocklist);
    // Set by record restores only; the history restore test for the two buttons expects false.
    EXPECT_TRUE(out.clearRestoreCandidate);
    EXPECT_EQ(out.toast, c.toast);
    EXPECT_EQ(out.toastTone, ToastTone::Success);
    EXPECT_EQ(out.logLines, std::vector<std::string>{c.log});
  }
}

// A dynamic prompt's record and history entry give back the template, read
// from their stored forms; those without one give back the texts sent, and
// write no template member.
TEST(RestoreFromRecord, aDynamicPromptRestoresItsTemplate) {
  const std::shared_ptr<Random> random = systemRandom();
  GenerationRecord withTemplate = storedRecord();
  withTemplate.positivePrompt = "green fox";
  withTemplate.positivePromptTemplate = "{red|green|blue} fox";
  withTemplate.negativePromptTemplate = "__bad__";
  GenerationSnapshot snapshot;
  snapshot.positivePrompt = "green fox";
  snapshot.negativePrompt = "blurry";
  snapshot.positivePromptTemplate = "{red|green|blue} fox";
  HistoryEntry entry;
  entry.id = "e1";
  entry.promptId = "p1";
  entry.snapshot = snapshot;
  // The entry goes through JSON and back before it is restored, so a template that is lost in
  // writing or reading fails here and not only in the restore.
  const auto readEntry = historyEntryFromJson(Json(entry));
  ASSERT_TRUE(readEntry);
  const auto readRecord = normalizeGenerationRecord(Json(withTemplate), "2027-01-01T00:00:00.000Z", *random);
  ASSERT_TRUE(readRecord);
  EXPECT_EQ(readRecord->positivePromptTemplate, withTemplate.positivePromptTemplate);
  EXPECT_EQ(readRecord->negativePromptTemplate, withTemplate.negativePromptTemplate);

  const RestoreTarget fromRecord = restoreFromRecord(RestoreScope::Prompts, *readRecord, currentState()).target;
  EXPECT_EQ(fromRecord.positivePrompt, "{red|green|blue} fox");
  // The record also carries the sent text "record negative", so getting "__bad__" shows that a
  // template wins over the text when both are present.
  EXPECT_EQ(fromRecord.negativePrompt, "__bad__");
  const RestoreTarget fromEntry =
      restoreFromHistoryEntry(*readEntry, RestoreScope::Prompts, false, "", currentState(), {}, {}).target;
  EXPECT_EQ(fromEntry.positivePrompt, "{red|green|blue} fox");
  // The snapshot has a template for the positive prompt only. Each prompt is decided on its own,
  // so the negative one falls back to the text "blurry".
  EXPECT_EQ(fromEntry.negativePrompt, "blurry");

  const Json plain = storedRecord();
  // The key must be absent, not null: contains() is also true for a member that holds null.
  EXPECT_FALSE(plain.contains("positivePromptTemplate"));
  EXPECT_FALSE(plain.contains("negativePromptTemplate"));
  const auto old = normalizeGenerationRecord(plain, "2027-01-01T00:00:00.000Z", *random);
  ASSERT_TRUE(old);
  EXPECT_EQ(restoreFromRecord(RestoreScope::Prompts, *old, currentState()).target.positivePrompt, "record positive");
  EXPECT_FALSE(Json(GenerationSnapshot{}).contains("positivePromptTemplate"));
}

// Shows which library members a record overwrites and which survive. LoRA slots take name, enabled
// flag and strength from the record. The VAE and the anima models, which storedRecord() does not
// set, are emptied instead of keeping "current_vae" and the like, and the custom folders stay
// because they belong to the user's setup.
TEST(RestoreFromRecord, fillsTheModelLibraryFromTheRecord) {
  const RestoreOutcome out = restoreFromRecord(RestoreScope::Settings, storedRecord(), currentState());
  const Json& lib = out.target.modelLibrary;
  EXPECT_EQ(lib["detail_lora"], (Json{{"enabled", false}, {"selected", "detail.safetensors"}, {"strength", 0.9}}));
  EXPECT_EQ(lib["character_lora"], (Json{{"enabled", true}, {"selected", "char.safetensors"}, {"strength", 0.6}}));
  EXPECT_EQ(lib["selected_vae"], "");
  EXPECT_EQ(lib["anima"], (Json{{"model", ""}, {"text_encoder", ""}, {"vae", ""}}));
  EXPECT_EQ(lib["custom_model_folders"], currentState().modelLibrary["custom_model_folders"]);
  // The map is replaced, not merged: lora:detail:old was true in the current state and is gone.
  // The mode:pony key is added from the record's mode and its preset switch.
  EXPECT_EQ(out.target.loraAddonStates, (std::map<std::string, bool>{{"lora:character:char", false}, {"mode:pony", false}}));
  EXPECT_TRUE(out.target.workflowSettings.fixed_seed);
  EXPECT_EQ(out.target.workflowSettings.sampler_name, "euler_ancestral");
  EXPECT_EQ(out.target.workflowSettings.batch_size, 2);
  EXPECT_EQ(out.target.workflowSettings.filename_prefix, "Restored");
}

// The detail slot takes the LoRA with category "detail", else the first in the list. The character
// slot takes the one with category "character", else the second. A slot that finds neither keeps
// its current choice. For c (character), x, d (detail) the categories give d and c, where position
// alone would give c and x.
TEST(RestoreFromRecord, takesLoraSlotsInTheirOrderOfPreference) {
  // An empty second argument means no category at all, which the cases need to tell apart from a
  // category such as "style" that matches no slot.
  auto lora = [](const char* name, std::optional<std::string> category) {
    return GenerationRecordLora{name, std::move(category), true, 1, {}, {}, {}};
  };
  struct Case {
    const char* name;
    std::vector<GenerationRecordLora> loras;
    const char* detail;
    const char* character;
  };
  const std::vector<Case> cases = {
      {"no LoRA: both slots stay", {}, "current_detail", "current_char"},
      {"no categories: first, then the next", {lora("a", {}), lora("b", {})}, "a", "b"},
      {"one LoRA without a slot category: detail only", {lora("s", "style")}, "s", "current_char"},
      {"only a character LoRA: the first for detail, by category for character", {lora("c", "character")}, "c", "c"},
      {"categories win over order", {lora("c", "character"), lora("x", {}), lora("d", "detail")}, "d", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationRecord r = storedRecord();
    r.loras = c.loras;
    // The Settings scope is enough here, since it already brings the model library along.
    const Json lib = restoreFromRecord(RestoreScope::Settings, r, currentState()).target.modelLibrary;
    EXPECT_EQ(lib["detail_lora"]["selected"], c.detail);
    EXPECT_EQ(lib["character_lora"]["selected"], c.character);
  }
}

// The record's seed is raw JSON, so a stored value may be text or a fraction. "123" is read as 123
// and 12.9 loses its fraction to give 12, while "abc" yields no number and leaves the current 555
// in place. A template id that is not known becomes basic_txt2img.
TEST(RestoreFromRecord, readsTemplateAndSeedTheWayTheyWereStored) {
  struct Case {
    const char* name;
    std::string templateId;
    Json seed;
    bool randomize;
    const char* expectedTemplate;
    std::int64_t expectedSeed;
  };
  const std::vector<Case> cases = {
      {"unknown template", "my_custom_graph", 7, false, "basic_txt2img", 7},
      {"seed stored as text", "basic_txt2img", "123", false, "basic_txt2img", 123},
      {"fractional seed", "basic_txt2img", 12.9, false, "basic_txt2img", 12},
      {"seed that is no number", "basic_txt2img", "abc", false, "basic_txt2img", 555},
      {"random seed", "basic_txt2img", -1, true, "basic_txt2img", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerationRecord r = storedRecord();
    r.workflowTemplate = c.templateId;
    r.seed = c.seed;
    r.randomizeSeed = c.randomize;
    const WorkflowSettings ws = restoreFromRecord(RestoreScope::All, r, currentState()).target.workflowSettings;
    EXPECT_EQ(ws.template_id, c.expectedTemplate);
    EXPECT_EQ(ws.seed, c.expectedSeed);
    // The fixed flag is the opposite of the record's randomize flag and does not depend on the
    // seed: in the "abc" case the seed is kept from the current state, yet the flag still comes
    // from the record.
    EXPECT_EQ(ws.fixed_seed, !c.randomize);
  }
}

// A finished entry whose snapshot differs from currentState() in prompts, template, steps, seed,
// mode and blocklist. It has no images list, which the preview test relies on, and usedSeed equals
// the seed in the snapshot's workflow.
HistoryEntry entryWithSnapshot() {
  HistoryEntry e;
  e.id = "p1-a.png-t-1";
  e.promptId = "p1";
  e.status = OutputStatus::Completed;
  e.message = "生成画像を取得しました。";
  e.submittedAt = "2026-12-16T10:00:00.000Z";
  e.completedAt = "2026-12-16T10:00:05.000Z";
  e.image.filename = "a.png";
  e.image.picture = ImageBytes::fromDataUrl("data:image/png;base64,AAAA");
  e.usedSeed = 98765;
  GenerationSnapshot s;
  s.positivePrompt = "snapshot positive";
  s.negativePrompt = "snapshot negative";
  // Holds two members only, without LoRA slots or custom folders. A test that finds the restored
  // library equal to this one therefore proves that it was replaced and not merged with the
  // current one.
  s.modelLibrary = Json{{"selected_checkpoint", "old_model.safetensors"}, {"selected_vae", "old_vae.pt"}};
  s.workflow = sanitizeWorkflowSettings(
      Json{{"template_id", "txt2img_latent_upscale"}, {"seed", 98765}, {"fixed_seed", true}, {"steps", 40}});
  s.generationMode = GenerationMode::Anima;
  s.promptAddons.modePresetEnabled = false;
  s.promptAddons.loraAddonStates = {{"lora:detail:x", true}};
  s.blocklist = std::vector<std::string>{"signature", "logo"};
  e.snapshot = s;
  return e;
}

// Both buttons restore everything from the snapshot and differ in the seed alone. Without the
// random flag the stored 98765 comes back fixed; with it the seed becomes -1 and the fixed flag is
// cleared, although the snapshot has it set.
TEST(RestoreFromHistoryEntry, regenerateAndNewSeedRestoreEverythingWithTheirSeed) {
  struct Case {
    const char* button;
    bool randomSeed;
    const char* label;
    std::int64_t seed;
    bool fixed;
    const char* toast;
  };
  const std::vector<Case> cases = {
      {"再生成", false, "history regenerate requested", 98765, true, "履歴設定を復元しました。"},
      {"Seed変更", true, "history regenerate requested: random seed", -1, false,
       "履歴設定を復元し、Seedを-1 randomにしました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const RestoreOutcome out =
        restoreFromHistoryEntry(entryWithSnapshot(), RestoreScope::All, c.randomSeed, c.label, currentState(), {}, {});
    const RestoreTarget& t = out.target;
    EXPECT_EQ(t.positivePrompt, "snapshot positive");
    EXPECT_EQ(t.workflowSettings.template_id, "txt2img_latent_upscale");
    EXPECT_EQ(t.workflowSettings.steps, 40);
    EXPECT_EQ(t.workflowSettings.seed, c.seed);
    EXPECT_EQ(t.workflowSettings.fixed_seed, c.fixed);
    EXPECT_EQ(t.modelLibrary, entryWithSnapshot().snapshot->modelLibrary);
    EXPECT_EQ(t.generationMode, GenerationMode::Anima);
    // Built as for records: the snapshot's LoRA states plus one mode key, here mode:anima, which
    // is false because modePresetEnabled is false.
    EXPECT_EQ(t.loraAddonStates, (std::map<std::string, bool>{{"lora:detail:x", true}, {"mode:anima", false}}));
    EXPECT_EQ(t.blocklist, (std::vector<std::string>{"signature", "logo"}));
    EXPECT_EQ(out.logLines, std::vector<std::string>{c.label});
    EXPECT_EQ(out.toast, c.toast);
    EXPECT_FALSE(out.clearRestoreCandidate);
  }
}

TEST(RestoreFromHistoryEntry, narrowScopesTouchOnlyTheirPart) {
  const RestoreTarget current = currentState();
  const RestoreOutcome prompts =
      restoreFromHistoryEntry(entryWithSnapshot(), RestoreScope::Prompts, false, "", current, {}, {});
  EXPECT_EQ(prompts.target.positivePrompt, "snapshot positive");
  EXPECT_EQ(prompts.target.workflowSettings, current.workflowSettings);
  EXPECT_EQ(prompts.target.modelLibrary, current.modelLibrary);
  EXPECT_EQ(prompts.target.blocklist, (std::vector<std::string>{"signature", "logo"}));  // whatever the scope
  EXPECT_EQ(prompts.logLines, std::vector<std::string>{"history restored: prompts"});
  EXPECT_EQ(prompts.toast, "履歴からPromptを復元しました。");

  const RestoreOutcome workflow =
      restoreFromHistoryEntry(entryWithSnapshot(), RestoreScope::Workflow, false, "", current, {}, {});
  EXPECT_EQ(workflow.target.positivePrompt, "typed positive");
  EXPECT_EQ(workflow.target.workflowSettings.template_id, "txt2img_latent_upscale");
  // The snapshot has 40 steps and seed 98765, but Workflow takes neither; of the settings checked
  // here just the template changes.
  EXPECT_EQ(workflow.target.workflowSettings.steps, current.workflowSettings.steps);
  EXPECT_EQ(workflow.target.workflowSettings.seed, 555);
  EXPECT_EQ(workflow.target.modelLibrary, entryWithSnapshot().snapshot->modelLibrary);
  EXPECT_EQ(workflow.toast, "履歴からWorkflowを復元しました。");
}

// Compares the snapshot's checkpoint and VAE with the names currently on offer. A missing name
// adds a warning but does not stop the restore, which still writes its own line last.
TEST(RestoreFromHistoryEntry, warnsAboutModelsComfyUiNoLongerOffers) {
  const RestoreTarget current = currentState();
  const auto warnings = [&](std::vector<std::string> checkpoints, std::vector<std::string> vaes) {
    auto lines = restoreFromHistoryEntry(entryWithSnapshot(), RestoreScope::Settings, false, "", current,
                                         checkpoints, vaes)
                     .logLines;
    // Relies on the restore line being logged after the warnings. pop_back() on an empty vector is
    // undefined, so at least that one line must be there.
    lines.pop_back();  // the restore line itself
    return lines;
  };
  EXPECT_EQ(warnings({"other.safetensors"}, {"other_vae.pt"}),
            (std::vector<std::string>{
                "history restore warning: Checkpointが現在のComfyUI候補にありません: old_model.safetensors",
                "history restore warning: VAEが現在のComfyUI候補にありません: old_vae.pt"}));
  EXPECT_TRUE(warnings({"old_model.safetensors"}, {"old_vae.pt"}).empty());
  // An empty list means there is nothing to compare with, so it must not be read as every model
  // being gone.
  EXPECT_TRUE(warnings({}, {}).empty());
}

// Without a snapshot there is nothing to apply, so even the All scope hands the state back
// unchanged, flags no section and logs nothing. The toast is the one sign the user gets.
TEST(RestoreFromHistoryEntry, anEntryWithoutSnapshotOnlyWarns) {
  HistoryEntry bare = entryWithSnapshot();
  bare.snapshot.reset();
  const RestoreOutcome out = restoreFromHistoryEntry(bare, RestoreScope::All, false, "", currentState(), {}, {});
  EXPECT_EQ(out.target, currentState());
  EXPECT_EQ(out.restored, RestoredSections{});
  EXPECT_TRUE(out.logLines.empty());
  EXPECT_EQ(out.toast, "この履歴には復元できる設定スナップショットがありません。");
  EXPECT_EQ(out.toastTone, ToastTone::Warning);
}

TEST(ShowHistoryEntry, putsTheEntryBackIntoThePreview) {
  HistoryEntry e = entryWithSnapshot();
  const ShowHistoryOutcome shown = showHistoryEntry(e);
  EXPECT_EQ(shown.preview.status, OutputStatus::Completed);
  EXPECT_EQ(shown.preview.promptId, "p1");
  EXPECT_EQ(shown.preview.completedAt, "2026-12-16T10:00:05.000Z");
  EXPECT_EQ(shown.preview.usedSeed, 98765);
  EXPECT_EQ(shown.preview.image, e.image);
  // The entry has no images list, so the preview gets a list made of its single image.
  EXPECT_EQ(shown.preview.images, std::vector<GeneratedImage>{e.image});
  EXPECT_EQ(shown.logLines, std::vector<std::string>{"history restored"});
  EXPECT_EQ(shown.toast, "履歴からOutput Previewへ戻しました。");

  GeneratedImage other = e.image;
  other.filename = "b.png";
  e.images = std::vector<GeneratedImage>{other, e.image};
  // The list already contains the entry's own image, in second place. Two and not three shows that
  // it is not added again.
  EXPECT_EQ(showHistoryEntry(e).preview.images.size(), 2u);
}

// A seed is passed on only when it is present, finite and not negative, so the random marker -1
// never reaches the settings. NaN needs a check of its own because every ordering comparison with
// it is false, and infinity would pass a plain test for negative values.
TEST(UseSeed, handsOnUsableSeedsOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  for (std::optional<double> bad : {std::optional<double>{}, std::optional<double>{-1}, std::optional<double>{NAN},
                                    std::optional<double>{inf}}) {
    const UseSeedOutcome out = useSeed(bad, 1000);
    EXPECT_FALSE(out.request);
    EXPECT_EQ(out.toast, "Seedを取得できませんでした。");
    EXPECT_EQ(out.toastTone, ToastTone::Warning);
  }
  const UseSeedOutcome out = useSeed(123, 1797419730000);
  ASSERT_TRUE(out.request);
  // The second argument comes back unchanged in the request, next to the seed.
  EXPECT_EQ(*out.request, (SeedRequest{123, 1797419730000}));
  EXPECT_EQ(out.logLines, std::vector<std::string>{"このSeedを使用: 123"});
  EXPECT_EQ(out.toast, "SeedをGeneration Settingsへ反映しました。");
}

}  // namespace
}  // namespace varnook::frontend
