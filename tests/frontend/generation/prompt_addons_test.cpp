/*
 * Checks how extra prompt text is collected and merged with what the user typed. The generation
 * mode gives one add-on and each active LoRA slot another; stored overrides and then tick states
 * change them, and composing appends the enabled ones to the typed text. The tests follow that
 * path, then cover the JSON store and the editor that produce the overrides. Overrides are found
 * by normalised file name and ticks by add-on id, so the two maps need different keys.
 */
#include "frontend/generation/prompt_addons.h"

#include <gtest/gtest.h>

#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {
namespace {

using Texts = std::vector<std::string>;
// Passed in as the current time, so that updatedAt and the stored JSON can be compared exactly.
const char* const kNow = "2026-12-16T06:00:00.000Z";

// A null pointer switches a slot off and leaves its selection empty. Any string switches it on,
// even a blank one, which lets a test build an enabled slot with nothing usable selected.
Json libraryWith(const char* detail, const char* character) {
  Json lib{{"detail_lora", {{"enabled", detail != nullptr}, {"selected", detail ? detail : ""}}},
           {"character_lora", {{"enabled", character != nullptr}, {"selected", character ? character : ""}}}};
  return lib;
}

Texts idsOf(const std::vector<PromptAddon>& addons) {
  Texts ids;
  for (const PromptAddon& a : addons) ids.push_back(a.id);
  return ids;
}

// Sets only the file name and the time. Every other field keeps its default, so a test states just
// the fields it is about.
LoraAddonOverride overrideFor(const char* file) {
  LoraAddonOverride o;
  o.loraFileName = file;
  o.updatedAt = kNow;
  return o;
}

TEST(ModeAddons, OnePerModeWithItsTags) {
  const struct {
    GenerationMode mode;
    const char* id;
    const char* label;
    const char* firstPositive;
  } rows[] = {{GenerationMode::Standard, "mode:standard", "Mode: Standard", "masterpiece"},
              {GenerationMode::Pony, "mode:pony", "Mode: Pony", "score_9"},
              {GenerationMode::Anima, "mode:anima", "Mode: Anima", "soft anime illustration"},
              {GenerationMode::Advanced, "mode:advanced", "Mode: Advanced", "high quality"}};
  for (const auto& r : rows) {
    const PromptAddon a = modePromptAddon(r.mode);
    EXPECT_EQ(a.id, r.id);
    EXPECT_EQ(a.source, "mode");
    EXPECT_EQ(a.label, r.label);
    EXPECT_TRUE(a.enabled);
    // Both texts are optional and are dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(a.positive && a.negative);
    EXPECT_EQ(splitPromptList(*a.positive).front(), r.firstPositive);
  }
  EXPECT_EQ(*modePromptAddon(GenerationMode::Advanced).negative, "low quality, error, broken, blurry");
}

// One selected file and the add-on expected from its name alone. An empty positive means that no
// name rule matched; the test derives the expected note from it, and the expected word list from
// triggerWord.
struct LoraCase {
  const char* slot;
  const char* path;
  const char* id;
  const char* label;
  const char* fileName;
  std::optional<std::string> positive;
  std::optional<std::string> triggerWord;
};

class AutomaticLora : public ::testing::TestWithParam<LoraCase> {};

TEST_P(AutomaticLora, NamesTriggerAndNote) {
  const LoraCase& c = GetParam();
  const PromptAddon a = automaticLoraAddon(c.slot, c.path);
  EXPECT_EQ(a.id, c.id);
  EXPECT_EQ(a.label, c.label);
  EXPECT_EQ(a.loraFileName, std::optional<std::string>(c.fileName));
  EXPECT_EQ(a.positive, c.positive);
  EXPECT_EQ(a.triggerWord, c.triggerWord);
  // The list holds just the one trigger word, even when the positive text has several tags.
  EXPECT_EQ(a.triggerWords, c.triggerWord ? Texts{*c.triggerWord} : Texts{});
  EXPECT_EQ(a.note, c.positive ? std::nullopt : std::optional<std::string>("No trigger word registered"));
  EXPECT_TRUE(a.enabled);
  EXPECT_FALSE(a.hasManualOverride);
}

// The id joins the slot and the lower-cased file name without folders and extension, while label
// and file name keep their case: a/b/PoseFix.PT gives lora:detail:posefix but is shown as PoseFix.
// Forward and back slashes both separate folders, and the extension is cut whatever its case.
INSTANTIATE_TEST_SUITE_P(
    Rules, AutomaticLora,
    ::testing::Values(
        LoraCase{"detail", "loras/Soft_Anime_Detailer.safetensors", "lora:detail:soft_anime_detailer",
                 "Detail LoRA: Soft_Anime_Detailer", "Soft_Anime_Detailer.safetensors",
                 "delicate details, refined lineart, soft anime detail, clean fabric texture", "delicate details"},
        // The person rule comes before "style" even though both words occur.
        LoraCase{"character", "C:\\loras\\Tesvel_Person_Style.SafeTensors", "lora:character:tesvel_person_style",
                 "Character LoRA: Tesvel_Person_Style", "Tesvel_Person_Style.SafeTensors",
                 "tesvel_person, 1 adult woman, lavender gray eyes, milk tea beige long hair, round glasses",
                 "tesvel_person"},
        LoraCase{"character", "inkStyle.ckpt", "lora:character:inkstyle", "Character LoRA: inkStyle", "inkStyle.ckpt",
                 "consistent soft anime style, pastel color harmony, gentle shading", "consistent soft anime style"},
        LoraCase{"detail", "a/b/PoseFix.PT", "lora:detail:posefix", "Detail LoRA: PoseFix", "PoseFix.PT",
                 "dynamic pose, natural body balance", "dynamic pose"},
        LoraCase{"character", "chars/alice_v2.safetensors", "lora:character:alice_v2", "Character LoRA: alice_v2",
                 "alice_v2.safetensors", std::nullopt, std::nullopt},
        // Nothing left after the extension: the selection as given names it.
        LoraCase{"detail", ".safetensors", "lora:detail:.safetensors", "Detail LoRA: .safetensors", ".safetensors",
                 std::nullopt, std::nullopt}));

TEST(BuildPromptAddons, ModeFirstThenActiveSlotsInOrder) {
  // A library without any LoRA section is valid input and leaves the mode add-on alone.
  EXPECT_EQ(idsOf(buildPromptAddons(GenerationMode::Pony, Json::object(), {})), Texts{"mode:pony"});
  EXPECT_EQ(idsOf(buildPromptAddons(GenerationMode::Standard, libraryWith("d/Detail.safetensors", "c/Alice.safetensors"),
                                    {})),
            (Texts{"mode:standard", "lora:detail:detail", "lora:character:alice"}));
  // The detail slot is enabled, but its selection is only blanks and counts as none. With the
  // character slot turned off on the next line, both slots drop out, each for its own reason.
  Json lib = libraryWith("  ", "c/Alice.safetensors");
  lib["character_lora"]["enabled"] = "yes";  // not a boolean: off
  EXPECT_EQ(idsOf(buildPromptAddons(GenerationMode::Anima, lib, {})), Texts{"mode:anima"});
}

// The lookup ignores folders and case, so x/Shared.safetensors and y\shared.SAFETENSORS reach the
// same entry, and editing the add-on of one slot changes the other too. The ids still differ by
// slot, so each can be ticked separately.
TEST(BuildPromptAddons, SameFileInBothSlotsSharesOneOverride) {
  LoraAddonOverride o = overrideFor("Shared.safetensors");
  o.triggerWords = {"shared_tag"};
  const LoraAddonOverrides map = withLoraAddonOverride({}, o);
  const auto list = buildPromptAddons(GenerationMode::Standard,
                                      libraryWith("x/Shared.safetensors", "y\\shared.SAFETENSORS"), map);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "lora:detail:shared");
  EXPECT_EQ(list[2].id, "lora:character:shared");
  for (int i : {1, 2}) {
    EXPECT_EQ(list[i].positive, std::optional<std::string>("shared_tag"));
    EXPECT_TRUE(list[i].hasManualOverride);
  }
}

// A LoRA whose catalogue entry names trigger words starts from them rather
// than from the file name's guess; a user's override still wins, a LoRA the
// catalogue knows nothing about keeps the guess, and the editor opens on the
// catalogue's words.
TEST(BuildPromptAddons, CatalogueTriggerWordsStartALoraAddOnTheUserDidNotWrite) {
  const Json library = libraryWith("loras/style/Soft_Anime_Detailer.safetensors", "loras/chars/hero_v2.safetensors");
  // Records what the lookup is asked: the selection as given, folders included, once for each
  // active slot and in slot order. Passing the bare file name instead would miss the catalogue
  // entry below.
  Texts asked;
  const LoraTriggerLookup catalogue = [&](std::string_view selected) -> Texts {
    asked.emplace_back(selected);
    // Deliberately untidy: the words are trimmed and the empty one dropped, which leaves two. The
    // first of them becomes the trigger word and both, joined, the positive text.
    if (selected == "loras/chars/hero_v2.safetensors") return {" hero_v2 ", "red scarf", ""};
    return {};
  };
  const auto addons = buildPromptAddons(GenerationMode::Standard, library, {}, {}, catalogue);
  ASSERT_EQ(addons.size(), 3u);
  EXPECT_EQ(asked, (Texts{"loras/style/Soft_Anime_Detailer.safetensors", "loras/chars/hero_v2.safetensors"}));
  // Unknown to the catalogue: the file name's rule.
  EXPECT_EQ(addons[1].positive, "delicate details, refined lineart, soft anime detail, clean fabric texture");
  const PromptAddon& hero = addons[2];
  EXPECT_EQ(hero.id, "lora:character:hero_v2");
  EXPECT_EQ(hero.positive, "hero_v2, red scarf");
  EXPECT_EQ(hero.triggerWord, "hero_v2");
  EXPECT_EQ(hero.triggerWords, (Texts{"hero_v2", "red scarf"}));
  EXPECT_FALSE(hero.note.has_value());  // no "No trigger word registered"
  EXPECT_FALSE(hero.hasManualOverride);
  EXPECT_EQ(editorFieldsFor(hero).triggerWords, "hero_v2, red scarf");
  // Merged after the typed text, a word already typed not repeated.
  const std::string composed = composePrompts("1girl, red scarf", "", addons).positive;
  // The character add-on comes last and its "red scarf" was already typed, so only ", hero_v2" (9
  // characters) may end the text. The size is tested first because substr throws when its start
  // lies past the end.
  EXPECT_TRUE(composed.size() > 9 && composed.substr(composed.size() - 9) == ", hero_v2") << composed;
  // The first and the last occurrence are the same one, so the typed phrase was not added again.
  EXPECT_EQ(composed.find("red scarf"), composed.rfind("red scarf"));

  LoraAddonOverride own = overrideFor("hero_v2.safetensors");
  own.positiveAddon = "my own words";
  // Filled by hand, so the key must come from loraOverrideKey; under the raw file name the entry
  // might not be found.
  LoraAddonOverrides overrides{{loraOverrideKey(own.loraFileName), own}};
  const auto withOverride = buildPromptAddons(GenerationMode::Standard, library, overrides, {}, catalogue);
  EXPECT_EQ(withOverride[2].positive, "my own words");
  EXPECT_TRUE(withOverride[2].hasManualOverride);
}

TEST(ApplyOverride, FieldRules) {
  const PromptAddon automatic = automaticLoraAddon("character", "chars/Alice.safetensors");
  // With no matching override the add-on must come back equal in every compared field.
  EXPECT_EQ(applyLoraAddonOverride(automatic, "chars/Alice.safetensors", {}), automatic);

  // The blanks and the lower case are on purpose: the name still has to match
  // chars/Alice.safetensors.
  LoraAddonOverride words = overrideFor(" alice.safetensors ");
  // With no positive text in the override, these words joined by commas become the positive text.
  // The label was not set either, so the automatic one stays, and the note about a missing trigger
  // word goes away.
  words.triggerWords = {"alice", "blue dress"};
  words.enabled = false;
  const PromptAddon a = applyLoraAddonOverride(automatic, "chars/Alice.safetensors", withLoraAddonOverride({}, words));
  EXPECT_EQ(a.positive, std::optional<std::string>("alice, blue dress"));
  EXPECT_EQ(a.triggerWord, std::optional<std::string>("alice"));
  EXPECT_EQ(a.label, automatic.label);
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.note, std::nullopt);
  EXPECT_TRUE(a.hasManualOverride);

  LoraAddonOverride full = overrideFor("Alice.safetensors");
  full.displayLabel = "Alice (mine)";
  full.triggerWords = {"alice"};
  // An explicit text wins over the trigger words: the result is "alice, red ribbon", not just
  // "alice". The memo below takes the place of the note, and enabled, left unset, keeps the add-on
  // on.
  full.positiveAddon = "alice, red ribbon";
  full.negativeAddon = "extra arms";
  full.memo = "strength 0.7";
  const PromptAddon b = applyLoraAddonOverride(automatic, "Alice.safetensors", withLoraAddonOverride({}, full));
  EXPECT_EQ(b.label, "Alice (mine)");
  EXPECT_EQ(b.positive, std::optional<std::string>("alice, red ribbon"));
  EXPECT_EQ(b.negative, std::optional<std::string>("extra arms"));
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.note, std::optional<std::string>("strength 0.7"));
  EXPECT_EQ(b.memo, std::optional<std::string>("strength 0.7"));

  const PromptAddon detail = automaticLoraAddon("detail", "Detail.safetensors");
  // An override with nothing filled in adds no text, so the note about the missing trigger word
  // has to stay.
  const PromptAddon c = applyLoraAddonOverride(detail, "Detail.safetensors",
                                               withLoraAddonOverride({}, overrideFor("Detail.safetensors")));
  EXPECT_EQ(c.positive, std::nullopt);
  EXPECT_EQ(c.triggerWord, std::nullopt);
  EXPECT_EQ(c.note, std::optional<std::string>("No trigger word registered"));
}

TEST(TickStates, ReplaceEnabledUntilTheOverrideChanges) {
  LoraAddonOverride off = overrideFor("Alice.safetensors");
  off.enabled = false;
  const LoraAddonOverrides map = withLoraAddonOverride({}, off);
  // The detail slot is off, so Alice sits at index 1, right after the mode add-on.
  const Json lib = libraryWith(nullptr, "Alice.safetensors");
  EXPECT_FALSE(buildPromptAddons(GenerationMode::Standard, lib, map)[1].enabled);
  // A tick outranks the stored flag: Alice is saved as off, yet her tick turns her on. The mode
  // add-on can be unticked the same way, and an id that belongs to no add-on, such as "gone", is
  // ignored.
  const auto ticked = buildPromptAddons(GenerationMode::Standard, lib, map,
                                        {{"lora:character:alice", true}, {"mode:standard", false}, {"gone", true}});
  EXPECT_FALSE(ticked[0].enabled);
  EXPECT_TRUE(ticked[1].enabled);
}

struct ComposeCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  GenerationMode mode;
  PromptAddonTickStates ticks;
  std::string typedPositive;
  std::string typedNegative;
  std::string positive;
  std::string negative;
};

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, TypedFirstThenAddOnsWithoutRepeats) {
  const ComposeCase& c = GetParam();
  // The library is empty, so the mode add-on is the only one merged with the typed text.
  const auto addons = buildPromptAddons(c.mode, Json::object(), {}, c.ticks);
  const ComposedPrompts out = composePrompts(c.typedPositive, c.typedNegative, addons);
  EXPECT_EQ(out.positive, c.positive);
  EXPECT_EQ(out.negative, c.negative);
  // Composing and the counting helper must agree on which add-ons are active, also when the mode
  // is unticked.
  EXPECT_EQ(out.activeAddons.size(), activePromptAddonCount(addons));
}

// A tag is kept where it first occurs, in its first spelling, and later repeats are dropped
// whatever their case. In the first case score_9 was typed, so the mode adds only score_8_up and
// what follows. Typed text is tidied even without add-ons: empty parts vanish and "blurry, Blurry"
// becomes "blurry". The last case needs case folding beyond ASCII, as "ÄPFEL" and "äpfel" count as
// one tag.
INSTANTIATE_TEST_SUITE_P(
    Merge, Compose,
    ::testing::Values(
        ComposeCase{"pony_typed_tag_not_repeated", GenerationMode::Pony, {}, "1girl, score_9", "",
                    "1girl, score_9, score_8_up, score_7_up, source_anime",
                    "score_4, score_5, score_6, low quality, bad anatomy, bad hands, blurry"},
        ComposeCase{"unticked_mode_add_on_leaves_typed_text_only", GenerationMode::Pony, {{"mode:pony", false}},
                    " 1girl ,, score_9 ,", "blurry, Blurry", "1girl, score_9", "blurry"},
        ComposeCase{"typed_masterpiece_in_any_case", GenerationMode::Standard, {}, "MasterPiece, 1girl",
                    "BAD HANDS",
                    "MasterPiece, 1girl, best quality, high quality, soft anime illustration, delicate lineart, soft "
                    "lighting, detailed eyes, clean composition",
                    "BAD HANDS, low quality, worst quality, bad anatomy, blurry, jpeg artifacts, overexposed, "
                    "underexposed"},
        ComposeCase{"unicode_case_folding", GenerationMode::Advanced, {}, "ÄPFEL, äpfel, HIGH QUALITY", "",
                    "ÄPFEL, HIGH QUALITY", "low quality, error, broken, blurry"}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

TEST(OverrideStore, DamagedOrMissingReadsAsEmpty) {
  MemoryLocalStore store;
  EXPECT_TRUE(loadLoraAddonOverrides(store, kNow).empty());
  store.set(kLoraAddonOverridesKey, "{not json");
  EXPECT_TRUE(loadLoraAddonOverrides(store, kNow).empty());
  store.set(kLoraAddonOverridesKey, "[1, 2]");
  EXPECT_TRUE(loadLoraAddonOverrides(store, kNow).empty());
  // A valid entry is stored before reads are made to fail, so the empty result can come only from
  // the failed read.
  store.set(kLoraAddonOverridesKey, R"({"a.safetensors": {"loraFileName": "a.safetensors"}})");
  store.setFailReads(true);
  EXPECT_TRUE(loadLoraAddonOverrides(store, kNow).empty());
}

TEST(OverrideStore, LoadSanitisesAndFilesUnderTheOwnFileName) {
  MemoryLocalStore store;
  // The outer keys are ignored and each entry is filed under its own trimmed, lower-cased file
  // name. Entries b, c and d have no usable name or are not objects and are dropped whole, which
  // leaves two. A bad field costs only itself: the number among the trigger words and the numeric
  // memo disappear while the rest of Alice's entry survives.
  store.set(kLoraAddonOverridesKey, R"({
    "wrong-key": {"loraFileName": "  Alice.SafeTensors ", "displayLabel": "  ", "triggerWords": [" alice ", "", 3],
                  "positiveAddon": " alice, dress ", "negativeAddon": "", "memo": 7, "enabled": false},
    "b": {"loraFileName": "   "}, "c": "text", "d": {"displayLabel": "x"},
    "e": {"loraFileName": "e.pt", "updatedAt": "2020-01-01T00:00:00.000Z"}})");
  const LoraAddonOverrides map = loadLoraAddonOverrides(store, kNow);
  ASSERT_EQ(map.size(), 2u);
  const LoraAddonOverride& a = map.at("alice.safetensors");
  EXPECT_EQ(a.loraFileName, "Alice.SafeTensors");
  EXPECT_EQ(a.displayLabel, std::nullopt);
  EXPECT_EQ(a.triggerWords, Texts{"alice"});
  EXPECT_EQ(a.positiveAddon, std::optional<std::string>("alice, dress"));
  EXPECT_EQ(a.negativeAddon, std::nullopt);
  EXPECT_EQ(a.memo, std::nullopt);
  EXPECT_EQ(a.enabled, std::optional<bool>(false));
  // Alice's entry has no time and gets the one passed to the load; the other entry keeps its own.
  EXPECT_EQ(a.updatedAt, kNow);
  EXPECT_EQ(map.at("e.pt").updatedAt, "2020-01-01T00:00:00.000Z");
}

TEST(OverrideStore, SaveReplacesAndDeleteRemovesWritingCompactJson) {
  MemoryLocalStore store;
  LoraAddonOverride first = overrideFor("Alice.safetensors");
  first.triggerWords = {"alice"};
  auto saved = saveLoraAddonOverride(store, {}, first);
  ASSERT_TRUE(saved.stored.ok());
  // The same key in another case, so this replaces the first entry. It does not merge with it: the
  // trigger word saved before is gone from the JSON below.
  LoraAddonOverride second = overrideFor("ALICE.safetensors");
  second.enabled = true;
  saved = saveLoraAddonOverride(store, saved.overrides, second);
  ASSERT_EQ(saved.overrides.size(), 1u);
  // Compared as text, so field order and spacing count. Unset optional fields are left out, but an
  // empty trigger word list is written.
  EXPECT_EQ(*store.value(kLoraAddonOverridesKey),
            R"({"alice.safetensors":{"loraFileName":"ALICE.safetensors","triggerWords":[],"enabled":true,)"
            R"("updatedAt":"2026-12-16T06:00:00.000Z"}})");
  // A round trip gives back the same map; "later" is not used because the entry carries its own
  // time.
  EXPECT_EQ(loadLoraAddonOverrides(store, "later"), saved.overrides);

  // Deleting normalises the name as saving does, so blanks and case do not matter. The last
  // removal writes an empty object and keeps the storage key.
  const auto removed = deleteLoraAddonOverride(store, saved.overrides, " alice.SAFETENSORS", "2026-12-16T07:00:00.000Z");
  EXPECT_TRUE(removed.overrides.empty());
  EXPECT_EQ(*store.value(kLoraAddonOverridesKey), "{}");

  // A failed write is reported through the returned status, which a caller has to check.
  store.setFailWrites(true);
  EXPECT_FALSE(saveLoraAddonOverride(store, {}, first).stored.ok());
}

TEST(AddonEditor, SaveStoresTheFieldsAndDropsTheTick) {
  const PromptAddon addon = automaticLoraAddon("character", "chars/Alice.safetensors");
  LoraAddonEditorFields fields = editorFieldsFor(addon);
  EXPECT_EQ(fields.displayLabel, "Character LoRA: Alice");
  EXPECT_EQ(fields.triggerWords, "");
  // Both commas and line breaks separate trigger words, and empty pieces are dropped, so this
  // gives two words.
  fields.triggerWords = "alice,\n blue dress\n\n, ";
  // Blank text is stored as unset, not as an empty text. That lets the trigger words supply the
  // positive text when the add-on is rebuilt at the end.
  fields.positiveAddon = "  ";
  fields.memo = " 0.7 ";
  fields.enabled = false;
  // Saving must drop the edited add-on's own tick: it says true and would outrank the enabled =
  // false saved here. The tick of the mode add-on is unrelated and stays.
  const PromptAddonTickStates ticks{{addon.id, true}, {"mode:standard", false}};
  const LoraAddonEditorOutcome out = saveLoraAddonEditor(addon, fields, {}, ticks, kNow);
  ASSERT_TRUE(out.overridesChanged);
  const LoraAddonOverride& o = out.overrides.at("alice.safetensors");
  EXPECT_EQ(o.triggerWords, (Texts{"alice", "blue dress"}));
  EXPECT_EQ(o.positiveAddon, std::nullopt);
  EXPECT_EQ(o.memo, std::optional<std::string>("0.7"));
  EXPECT_EQ(o.enabled, std::optional<bool>(false));
  EXPECT_EQ(o.updatedAt, kNow);
  EXPECT_EQ(out.ticks, (PromptAddonTickStates{{"mode:standard", false}}));
  EXPECT_EQ(out.logLine, "LoRA addon override saved: Alice.safetensors");
  EXPECT_EQ(out.toast, "LoRA Prompt Addonを保存しました。");

  // The saved override now decides: off, contributing the trigger words.
  const auto rebuilt = buildPromptAddons(GenerationMode::Standard, libraryWith(nullptr, "chars/Alice.safetensors"),
                                         out.overrides, out.ticks);
  EXPECT_FALSE(rebuilt[1].enabled);
  EXPECT_EQ(rebuilt[1].positive, std::optional<std::string>("alice, blue dress"));
}

TEST(AddonEditor, UntouchedAutomaticAddOnBecomesAnExplicitOverride) {
  const PromptAddon addon = automaticLoraAddon("detail", "Soft_Anime_Detailer.safetensors");
  // The editor opens on the automatic values, so saving without a change stores them as the user's
  // own: label, trigger word and full positive text. From then on the override supplies them
  // instead of the file name rule.
  const auto out = saveLoraAddonEditor(addon, editorFieldsFor(addon), {}, {}, kNow);
  const LoraAddonOverride& o = out.overrides.at("soft_anime_detailer.safetensors");
  EXPECT_EQ(o.displayLabel, std::optional<std::string>("Detail LoRA: Soft_Anime_Detailer"));
  EXPECT_EQ(o.triggerWords, Texts{"delicate details"});
  EXPECT_EQ(o.positiveAddon, addon.positive);
  EXPECT_EQ(o.enabled, std::optional<bool>(true));
}

TEST(AddonEditor, ResetToAutoRemovesTheOverrideOrJustCloses) {
  const PromptAddon addon = automaticLoraAddon("detail", "Detail.safetensors");
  const LoraAddonOverrides map = withLoraAddonOverride({}, overrideFor("detail.safetensors"));
  // Resetting removes the override and the tick together. If the false tick stayed behind, the
  // automatic add-on would come back switched off.
  const auto out = resetLoraAddonToAuto(addon, map, {{addon.id, false}});
  EXPECT_TRUE(out.overridesChanged);
  EXPECT_TRUE(out.overrides.empty());
  EXPECT_TRUE(out.ticks.empty());
  EXPECT_EQ(out.logLine, "LoRA addon override reset to auto: Detail.safetensors");
  EXPECT_EQ(out.toast, "LoRA Prompt Addonを自動推定に戻しました。");
  EXPECT_EQ(out.toastTone, "warning");

  // A mode add-on has no LoRA override to remove, so nothing changes: the map and its tick stay as
  // they were and nothing is logged.
  const auto closeOnly = resetLoraAddonToAuto(modePromptAddon(GenerationMode::Pony), map, {{"mode:pony", false}});
  EXPECT_FALSE(closeOnly.overridesChanged);
  EXPECT_EQ(closeOnly.overrides, map);
  EXPECT_EQ(closeOnly.ticks.size(), 1u);
  EXPECT_EQ(closeOnly.logLine, "");
}

TEST(AddonList, SummarySnapshotAndChips) {
  // The summary shows the first five tags of the positive text, here five of eight.
  PromptAddon a = modePromptAddon(GenerationMode::Standard);
  EXPECT_EQ(promptAddonSummary(a),
            "masterpiece, best quality, high quality, soft anime illustration, delicate lineart");
  // Not empty, but without a single tag, so the summary falls back to the negative text. With
  // neither text it shows the note, as the LoRA add-on below does.
  a.positive = " , ";
  EXPECT_EQ(promptAddonSummary(a), "low quality, worst quality, bad anatomy, bad hands, blurry");
  EXPECT_EQ(promptAddonSummary(automaticLoraAddon("detail", "x.safetensors")), "No trigger word registered");

  std::vector<PromptAddon> list = buildPromptAddons(GenerationMode::Pony, libraryWith("Detail.pt", nullptr), {},
                                                    {{"mode:pony", false}});
  const Json snap = snapshotPromptAddons(list);
  // The mode's state has a field of its own, and the state map beside it lists only LoRA ids.
  EXPECT_EQ(snap["modePresetEnabled"], false);
  EXPECT_EQ(snap["loraAddonStates"], (Json{{"lora:detail:detail", true}}));
  EXPECT_EQ(snap["addons"][1]["loraFileName"], "Detail.pt");
  // This add-on does have a note, since no name rule matches it, but the snapshot leaves it out.
  EXPECT_FALSE(snap["addons"][1].contains("note"));
  // With no mode add-on in the list the preset counts as enabled.
  EXPECT_TRUE(Json(snapshotPromptAddons({}))["modePresetEnabled"].get<bool>());

  std::string many;
  // Writes t0 to t9 twice, 20 tags in all, of which the chips keep the first 18. Index 10 is
  // therefore the second t0, which would be missing if repeats were removed.
  for (int i = 0; i < 20; ++i) many += "t" + std::to_string(i % 10) + ", ";
  const Texts chips = promptTagChips(many);
  ASSERT_EQ(chips.size(), 18u);
  EXPECT_EQ(chips[10], "t0");  // duplicates are kept on the chips
}

}  // namespace
}  // namespace varnook::frontend
