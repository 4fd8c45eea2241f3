/*
 * Checks how the model library moves between its typed form and two JSON spellings: the
 * configuration document with snake_case names and the window settings with camelCase names. One
 * table, fieldCases(), pairs each field's two paths with a sample value and a getter, and the
 * round-trip and wrong-type tests both walk it. Other tests pin the text that is written, where
 * unknown members, badly typed members and key order must survive. The last one follows stored
 * settings through validation and onto a configuration document.
 */
#include "frontend/config/model_library.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace varnook::frontend {
namespace {

TEST(LoraSlots, aSlotTakesPartOnlyWhenSwitchedOnAndNamingAFile) {
  // One stored slot and the reading it must give. A badly typed member falls back alone: with
  // "selected":7 and "strength":"1" the slot still reads as enabled, but with an empty name and no
  // strength.
  struct Case {
    const char* slot;  // the detail_lora member, as JSON
    bool enabled;
    const char* selected;
    std::optional<double> strength;
    // Needs both the switch and a name that is more than blanks. The ideographic space U+3000
    // counts as blank here, yet the selected text itself is returned untrimmed.
    bool active;
  };
  const Case cases[] = {
      {R"({"enabled":true,"selected":"a.safetensors","strength":0.5})", true, "a.safetensors", 0.5, true},
      {R"({"enabled":true,"selected":" \u3000 "})", true, " \u3000 ", std::nullopt, false},
      {R"({"enabled":false,"selected":"a.safetensors"})", false, "a.safetensors", std::nullopt, false},
      {R"({"enabled":"yes","selected":"a.safetensors"})", false, "a.safetensors", std::nullopt, false},
      {R"({"enabled":true,"selected":7,"strength":"1"})", true, "", std::nullopt, false},
      {R"("not a slot")", false, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const Json library{{"detail_lora", Json::parse(c.slot)}};
    const LoraSlotSelection selection = readLoraSlot(library, kDetailLoraSlot);
    EXPECT_EQ(selection.enabled, c.enabled) << c.slot;
    EXPECT_EQ(selection.selected, c.selected) << c.slot;
    EXPECT_EQ(selection.strength, c.strength) << c.slot;
    EXPECT_EQ(selection.active(), c.active) << c.slot;
  }
}

// A member at a dotted path ("anima.text_encoder") of an object.
Json& memberAt(Json& document, const std::string& path) {
  const auto dot = path.find('.');
  if (dot == std::string::npos) return document[path];
  return document[path.substr(0, dot)][path.substr(dot + 1)];
}

// An absent strength becomes JSON null, the same value the wrong-type test expects for an
// unreadable number.
Json optionalNumber(const std::optional<double>& number) { return number ? Json(*number) : Json(); }

// One library field as seen from outside: where each spelling stores it and how to read it back
// from the typed struct. The getter returns JSON so that texts, switches, numbers and documents
// can all be compared in one loop.
struct FieldCase {
  const char* libraryPath;
  const char* settingsPath;  // null: not kept in the window settings
  Json value;                // a value other than the one an absent member reads as
  std::function<Json(const ModelLibrary&)> get;
};

// The sample values also serve as search text: for a field without a settings path the test looks
// for its value in the written settings, so such a value must be distinctive.
std::vector<FieldCase> fieldCases() {
  return {
      {"selected_checkpoint", "selectedCheckpoint", "ck.safetensors",
       [](const ModelLibrary& l) { return Json(l.selectedCheckpoint); }},
      {"detail_lora.enabled", "detailLora.enabled", true, [](const ModelLibrary& l) { return Json(l.detailLora.enabled); }},
      {"detail_lora.selected", "detailLora.selected", "detail.safetensors",
       [](const ModelLibrary& l) { return Json(l.detailLora.selected); }},
      {"detail_lora.strength", "detailLora.strength", 0.35,
       [](const ModelLibrary& l) { return optionalNumber(l.detailLora.strength); }},
      {"character_lora.enabled", "characterLora.enabled", true,
       [](const ModelLibrary& l) { return Json(l.characterLora.enabled); }},
      {"character_lora.selected", "characterLora.selected", "character.safetensors",
       [](const ModelLibrary& l) { return Json(l.characterLora.selected); }},
      {"character_lora.strength", "characterLora.strength", 1.25,
       [](const ModelLibrary& l) { return optionalNumber(l.characterLora.strength); }},
      {"selected_vae", "selectedVae", "vae.safetensors", [](const ModelLibrary& l) { return Json(l.selectedVae); }},
      {"anima.model", "anima.model", "m.safetensors", [](const ModelLibrary& l) { return Json(l.animaModel); }},
      {"anima.text_encoder", "anima.textEncoder", "te.safetensors",
       [](const ModelLibrary& l) { return Json(l.animaTextEncoder); }},
      {"anima.vae", "anima.vae", "av.safetensors", [](const ModelLibrary& l) { return Json(l.animaVae); }},
      {"custom_model_folders.checkpoints", nullptr, "/c", [](const ModelLibrary& l) { return Json(l.customCheckpointFolder); }},
      {"custom_model_folders.loras", nullptr, "/l", [](const ModelLibrary& l) { return Json(l.customLoraFolder); }},
      {"custom_model_folders.vae", nullptr, "/v", [](const ModelLibrary& l) { return Json(l.customVaeFolder); }},
      {"last_scan", nullptr, Json{{"status", "done"}}, [](const ModelLibrary& l) { return l.lastScan; }},
  };
}

TEST(ModelLibraryFields, everyFieldRoundTripsThroughBothSpellings) {
  const std::vector<FieldCase> cases = fieldCases();
  // A new member of the library needs its row here.
  ASSERT_EQ(cases.size(), modelLibraryFields().size());
  for (const FieldCase& c : cases) {
    Json document = Json::object();
    memberAt(document, c.libraryPath) = c.value;
    const ModelLibrary library = ModelLibrary::fromJson(document);
    EXPECT_EQ(c.get(library), c.value) << c.libraryPath;
    EXPECT_EQ(c.get(ModelLibrary::fromJson(library.toJson())), c.value) << c.libraryPath;

    // Written where it belongs even into a document that lacks it.
    ModelLibrary unstored = library;
    // Emptying the stored document proves that toJson writes from the typed fields; otherwise the
    // value could simply come back from the document that was read.
    unstored.stored = Json::object();
    Json written = unstored.toJson();
    EXPECT_EQ(memberAt(written, c.libraryPath), c.value) << c.libraryPath;

    const Json settings = library.toSettingsJson();
    if (!c.settingsPath) {
      // The library holds just this one value, so finding its JSON text anywhere in the settings
      // would mean that a field meant for the configuration alone had leaked into them.
      EXPECT_EQ(settings.dump().find(c.value.dump()), std::string::npos) << c.libraryPath;
      continue;
    }
    Json expected = Json::object();
    memberAt(expected, c.settingsPath) = c.value;
    Json copy = settings;
    // memberAt would add a missing member, so it works on a copy; a missing one then shows as null
    // and fails the comparison.
    EXPECT_EQ(memberAt(copy, c.settingsPath), c.value) << c.settingsPath;
    EXPECT_EQ(c.get(ModelLibrary::fromSettingsJson(expected)), c.value) << c.settingsPath;
  }
}

TEST(ModelLibraryFields, aDocumentKeepsItsUnknownMembersAndItsOrder) {
  Json document = Json::parse(R"({"extra":{"kept":1},"anima":{"note":"x","vae":"a.safetensors"},
    "selected_vae":7,"selected_checkpoint":"old.safetensors","detail_lora":{"strength":"high","enabled":true}})");
  ModelLibrary library = ModelLibrary::fromJson(document);
  // Reading and writing again must change nothing, even with unknown and badly typed members
  // present. Comparing dumps rather than values makes key order count.
  EXPECT_EQ(library.toJson().dump(), ModelLibrary::fromJson(library.toJson()).toJson().dump());

  // Only these two fields differ from what the document reads as. The 7 in selected_vae and the
  // "high" strength read as empty and absent, are left unchanged, and so stay in the output.
  library.selectedCheckpoint = "new.safetensors";
  library.detailLora.enabled = false;
  const Json written = library.toJson();
  // The changed members are written in place, members the document lacked
  // follow its own, and the rest, known or not, stay as they were.
  EXPECT_EQ(written.dump(), Json::parse(R"({"extra":{"kept":1},"anima":{"note":"x","vae":"a.safetensors"},
    "selected_vae":7,"selected_checkpoint":"new.safetensors","detail_lora":{"strength":"high","enabled":false}})")
                                .dump());
  // Now selected_vae has a real value, which replaces the 7 in its old position. The new model
  // follows the existing members of anima, and character_lora appears at the end with strength
  // alone, because its other fields still have the values an absent member reads as.
  library.selectedVae = "v.safetensors";
  library.animaModel = "m.safetensors";
  library.characterLora.strength = 0.5;
  EXPECT_EQ(library.toJson().dump(), Json::parse(R"({"extra":{"kept":1},
    "anima":{"note":"x","vae":"a.safetensors","model":"m.safetensors"},"selected_vae":"v.safetensors",
    "selected_checkpoint":"new.safetensors","detail_lora":{"strength":"high","enabled":false},
    "character_lora":{"strength":0.5}})")
                                         .dump());
  EXPECT_EQ(written["extra"], Json({{"kept", 1}}));
  EXPECT_EQ(written["selected_vae"], 7);
  EXPECT_EQ(written["detail_lora"]["strength"], "high");
}

// Pins the default document as text, so a reordered key fails even when all values agree. Both
// LoRA slots start enabled but name no file, and by the slot rule above they take no part until
// one is selected.
TEST(ModelLibraryFields, aFreshLibraryWritesEveryMemberInTheDocumentsOrder) {
  const Json document = defaultModelLibraryJson();
  EXPECT_EQ(document.dump(), ModelLibrary::fromJson(document).toJson().dump());
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"selected_checkpoint", "detail_lora", "character_lora", "selected_vae",
                                            "anima", "custom_model_folders", "last_scan"}));
  EXPECT_EQ(document["detail_lora"], Json::parse(R"({"enabled":true,"selected":"","strength":0.7})"));
  EXPECT_EQ(document["character_lora"], Json::parse(R"({"enabled":true,"selected":"","strength":0.8})"));
  EXPECT_EQ(document["anima"]["text_encoder"], kDefaultAnimaTextEncoder);
}

// Tries each field with values of other JSON types. The field must read as if absent, while the
// odd value must still be in the written document, so that loading and saving does not erase what
// the program could not read.
TEST(ModelLibraryFields, aMemberOfTheWrongTypeReadsAsOffEmptyOrAbsentAndIsKept) {
  const Json wrong[] = {Json(7), Json("text"), Json::array({1}), Json::object(), Json(nullptr), Json(false)};
  for (const FieldCase& c : fieldCases()) {
    if (std::string(c.libraryPath) == "last_scan") continue;  // any document is the scan's
    for (const Json& value : wrong) {
      // Skips values that are valid for the field. The number check is separate because the
      // integer 7 and a sample such as 0.35 can have different JSON types, although both are
      // readable strengths.
      if (value.type() == c.value.type() || (value.is_number() && c.value.is_number())) continue;
      Json document = Json::object();
      memberAt(document, c.libraryPath) = value;
      const ModelLibrary library = ModelLibrary::fromJson(document);
      const Json read = c.get(library);
      // The fallback follows from the sample's type: empty text for names, false for switches,
      // null for strengths.
      const Json absent = c.value.is_string() ? Json("") : c.value.is_boolean() ? Json(false) : Json();
      EXPECT_EQ(read, absent) << c.libraryPath << " " << value.dump();
      EXPECT_EQ(library.toJson().dump(), ModelLibrary::fromJson(library.toJson()).toJson().dump()) << c.libraryPath;
      Json written = library.toJson();
      EXPECT_EQ(memberAt(written, c.libraryPath), value) << c.libraryPath << " " << value.dump();
    }
  }
  // The whole document can be of the wrong type too. The list also contains an empty object, which
  // must read the same way as a number or null.
  for (const Json& notAnObject : wrong) {
    const ModelLibrary library = ModelLibrary::fromJson(notAnObject);
    EXPECT_EQ(library.selectedCheckpoint, "");
    EXPECT_FALSE(library.detailLora.enabled);
    EXPECT_FALSE(library.characterLora.strength.has_value());
    EXPECT_TRUE(ModelLibrary::fromSettingsJson(notAnObject).toSettingsJson().is_object());
  }
}

TEST(ModelLibraryFields, theWindowSettingsKeepOnlyWellTypedChoices) {
  // Mixes valid, badly typed, out-of-range and unknown members. Strengths are limited to 0 to 1.5,
  // so 9 becomes 1.5 and -1 becomes 0.0, while "yes", the numeric selectedVae and the unknown
  // names are dropped. Output follows a fixed order: selected comes before strength although the
  // input has them reversed.
  const Json stored = Json::parse(R"({"selectedCheckpoint":"a","detailLora":{"enabled":"yes","strength":9},
    "characterLora":{"strength":-1,"selected":"c"},"selectedVae":3,"anima":{"textEncoder":"t","other":1},"extra":1})");
  EXPECT_EQ(validModelLibrarySettings(stored).dump(),
            Json::parse(R"({"selectedCheckpoint":"a","detailLora":{"strength":1.5},
    "characterLora":{"selected":"c","strength":0.0},"anima":{"textEncoder":"t"}})")
                .dump());
  const Json config = defaultModelLibraryJson();
  // The stored choices are laid over the configuration. The selectedVae that validation dropped
  // must leave the configuration's own value in place.
  const Json laid = modelLibraryWithSettings(config, validModelLibrarySettings(stored));
  EXPECT_EQ(laid["selected_checkpoint"], "a");
  EXPECT_EQ(laid["character_lora"]["selected"], "c");
  EXPECT_EQ(laid["anima"]["text_encoder"], "t");
  EXPECT_EQ(laid["selected_vae"], config["selected_vae"]);
  EXPECT_EQ(laid["detail_lora"]["strength"], 1.5);
}

}  // namespace
}  // namespace varnook::frontend
