/*
 * Converts the model library between its typed form and two JSON spellings by walking one field
 * table. modelLibraryFields() gives each member's section, key, typed member pointer and fresh
 * value; readField and writtenField visit that pointer, and the overloads of at, read and written
 * do the work for its type. Conversions, defaults, validation and the merge of window settings
 * over the configuration loop over the same table, so a member of an already handled type that is
 * added there reaches them all. A null settingsKey keeps a member out of the window settings.
 */
#include "frontend/config/model_library.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

template <typename T>
T& at(ModelLibrary& library, T ModelLibrary::* member) {
  return library.*member;
}
template <typename T>
const T& at(const ModelLibrary& library, T ModelLibrary::* member) {
  return library.*member;
}
template <typename T>
T& at(ModelLibrary& library, LoraSlotMember<T> member) {
  return (library.*member.slot).*member.field;
}
template <typename T>
const T& at(const ModelLibrary& library, LoraSlotMember<T> member) {
  return (library.*member.slot).*member.field;
}

// How a stored member reads: the wrong type reads as off, empty or absent.
void read(const Json& value, std::string& out) { out = value.is_string() ? value.get<std::string>() : std::string(); }
void read(const Json& value, bool& out) { out = value.is_boolean() && value.get<bool>(); }
// A stored 0 stays a strength of 0, distinct from nullopt for a missing or non-numeric value.
void read(const Json& value, std::optional<double>& out) {
  out = value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}
void read(const Json& value, Json& out) { out = value; }

// The value as written; null for an absent one, which is not written.
Json written(const std::string& value) { return Json(value); }
Json written(bool value) { return Json(value); }
Json written(const std::optional<double>& value) { return value ? Json(*value) : Json(); }
Json written(const Json& value) { return value; }

const Json& holderOf(const Json& document, const char* section) {
  return section ? jsonMember(document, section) : document;
}

// A key holding null counts as present. The check must come before a const operator[] lookup,
// which needs an object that has the key.
bool present(const Json& holder, const char* key) { return holder.is_object() && holder.contains(key); }

void readField(const ModelLibraryField& field, const Json& holder, const char* key, ModelLibrary& library) {
  std::visit([&](auto member) { read(jsonMember(holder, key), at(library, member)); }, field.member);
}

Json writtenField(const ModelLibraryField& field, const ModelLibrary& library) {
  return std::visit([&](auto member) { return written(at(library, member)); }, field.member);
}

// The member of `document` that holds the field, made an object if needed.
Json& holderFor(Json& document, const char* section) {
  if (!section) return document;
  Json& holder = document[section];
  // A value of another type under the section name is replaced and lost, so toJson calls this just
  // for a member it is about to change.
  if (!holder.is_object()) holder = Json::object();
  return holder;
}

}  // namespace

bool LoraSlotSelection::active() const { return enabled && !text::isBlank(selected); }

const std::vector<ModelLibraryField>& modelLibraryFields() {
  using L = LoraSlotSelection;
  const auto slotFields = [](const LoraSlotDefinition& slot) {
    return std::vector<ModelLibraryField>{
        {slot.libraryKey, "enabled", slot.settingsKey, "enabled", LoraSlotMember<bool>{slot.member, &L::enabled},
         true},
        {slot.libraryKey, "selected", slot.settingsKey, "selected",
         LoraSlotMember<std::string>{slot.member, &L::selected}, ""},
        {slot.libraryKey, "strength", slot.settingsKey, "strength",
         LoraSlotMember<std::optional<double>>{slot.member, &L::strength}, slot.defaultStrength},
    };
  };
  // Built on the first call and kept for the life of the program, so references to its entries
  // stay valid. It holds 15 entries: the checkpoint, three for each of the two slots, and the
  // eight in `rest`.
  static const std::vector<ModelLibraryField> fields = [&] {
    std::vector<ModelLibraryField> all{
        {nullptr, "selected_checkpoint", nullptr, "selectedCheckpoint", &ModelLibrary::selectedCheckpoint, ""}};
    for (const LoraSlotDefinition& slot : kLoraSlots) {
      for (ModelLibraryField& f : slotFields(slot)) all.push_back(std::move(f));
    }
    const std::vector<ModelLibraryField> rest{
        {nullptr, "selected_vae", nullptr, "selectedVae", &ModelLibrary::selectedVae, ""},
        {"anima", "model", "anima", "model", &ModelLibrary::animaModel, kDefaultAnimaDiffusionModel},
        {"anima", "text_encoder", "anima", "textEncoder", &ModelLibrary::animaTextEncoder, kDefaultAnimaTextEncoder},
        {"anima", "vae", "anima", "vae", &ModelLibrary::animaVae, kDefaultAnimaVae},
        {"custom_model_folders", "checkpoints", nullptr, nullptr, &ModelLibrary::customCheckpointFolder, ""},
        {"custom_model_folders", "loras", nullptr, nullptr, &ModelLibrary::customLoraFolder, ""},
        {"custom_model_folders", "vae", nullptr, nullptr, &ModelLibrary::customVaeFolder, ""},
        {nullptr, "last_scan", nullptr, nullptr, &ModelLibrary::lastScan,
         Json{{"checkpoints", Json::array()},
              {"loras", Json::array()},
              {"vaes", Json::array()},
              {"status", "idle"},
              {"logs", Json::array()},
              {"scanned_paths",
               {{"checkpoints", Json::array()}, {"loras", Json::array()}, {"vae", Json::array()}}}}},
    };
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }();
  return fields;
}

ModelLibrary ModelLibrary::fromJson(const Json& modelLibrary) {
  ModelLibrary library;
  if (modelLibrary.is_object()) library.stored = modelLibrary;
  for (const ModelLibraryField& field : modelLibraryFields()) {
    readField(field, holderOf(library.stored, field.section), field.key, library);
  }
  return library;
}

Json ModelLibrary::toJson() const {
  Json out = stored.is_object() ? stored : Json::object();
  for (const ModelLibraryField& field : modelLibraryFields()) {
    // A member that still reads as it was read (or as an absent one reads)
    // stays as it was stored.
    ModelLibrary asStored;
    readField(field, holderOf(out, field.section), field.key, asStored);
    Json value = writtenField(field, *this);
    // Comparing the written forms leaves odd values alone: a stored strength of "high" reads as
    // absent, so while strength is still absent both sides are null and the text stays. Setting it
    // to 0.5 makes them differ and replaces it.
    if (writtenField(field, asStored) == value) continue;
    if (value.is_null()) {
      // A null value that differs from the stored one means the key exists, so no empty section is
      // created just to erase from it.
      holderFor(out, field.section).erase(field.key);
    } else {
      holderFor(out, field.section)[field.key] = std::move(value);
    }
  }
  return out;
}

// `stored` stays an empty object, and the custom folders and last scan stay unset, because the
// settings spelling does not carry them.
ModelLibrary ModelLibrary::fromSettingsJson(const Json& modelLibrary) {
  ModelLibrary library;
  for (const ModelLibraryField& field : modelLibraryFields()) {
    if (!field.settingsKey) continue;
    readField(field, holderOf(modelLibrary, field.settingsSection), field.settingsKey, library);
  }
  return library;
}

Json ModelLibrary::toSettingsJson() const {
  Json out = Json::object();
  for (const ModelLibraryField& field : modelLibraryFields()) {
    if (!field.settingsKey) continue;
    Json value = writtenField(field, *this);
    Json& holder = holderFor(out, field.settingsSection);
    // An absent strength is left out; false and empty strings are written, so they can override
    // the configuration later.
    if (!value.is_null()) holder[field.settingsKey] = std::move(value);
  }
  return out;
}

// Passes each fresh value through read but leaves `stored` empty. toJson on the result therefore
// omits members whose fresh value equals the off state, such as an empty selected_vae, while
// defaultModelLibraryJson writes them all.
ModelLibrary freshModelLibrary() {
  ModelLibrary library;
  for (const ModelLibraryField& field : modelLibraryFields()) {
    std::visit([&](auto member) { read(field.freshValue, at(library, member)); }, field.member);
  }
  return library;
}

Json defaultModelLibraryJson() {
  Json out = Json::object();
  for (const ModelLibraryField& field : modelLibraryFields()) holderFor(out, field.section)[field.key] = field.freshValue;
  return out;
}

Json validModelLibrarySettings(const Json& modelLibrary) {
  Json out = Json::object();
  for (const ModelLibraryField& field : modelLibraryFields()) {
    if (!field.settingsKey) continue;
    const Json& holder = holderOf(modelLibrary, field.settingsSection);
    if (!holder.is_object()) continue;
    // Creating the target before looking at the value keeps a section whose members are all
    // dropped: {"anima": {"model": 5}} becomes {"anima": {}}.
    Json& target = holderFor(out, field.settingsSection);
    const Json& value = jsonMember(holder, field.settingsKey);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(at(std::declval<const ModelLibrary&>(), member))>;
          // The member's C++ type decides which JSON type is accepted. A Json member has no
          // branch, so one given a settingsKey would be dropped here.
          if constexpr (std::is_same_v<T, std::string>) {
            if (value.is_string()) target[field.settingsKey] = value;
          } else if constexpr (std::is_same_v<T, bool>) {
            if (value.is_boolean()) target[field.settingsKey] = value;
          } else if constexpr (std::is_same_v<T, std::optional<double>>) {
            if (const auto number = jsonFiniteNumber(value)) {
              // A strength of 2.0 is kept as 1.5 and one of -0.5 as 0.0, rather than being
              // dropped.
              target[field.settingsKey] = std::clamp(*number, kStoredLoraStrengthMin, kStoredLoraStrengthMax);
            }
          }
        },
        field.member);
  }
  return out;
}

Json modelLibraryWithSettings(const Json& modelLibrary, const Json& settings) {
  Json out = modelLibrary.is_object() ? modelLibrary : Json::object();
  for (const ModelLibraryField& field : modelLibraryFields()) {
    if (!field.settingsKey) continue;
    const Json& holder = holderOf(settings, field.settingsSection);
    // Presence decides, not content: an empty `selected` in the settings clears the
    // configuration's file name, while a missing one leaves it.
    if (!present(holder, field.settingsKey)) continue;
    holderFor(out, field.section)[field.key] = holder[field.settingsKey];
  }
  return out;
}

namespace {

// The member pointer picks the spelling. Names come out in order of first use, each once though
// several fields share it.
std::vector<const char*> sectionsOf(const char* ModelLibraryField::*section) {
  std::vector<const char*> sections;
  for (const ModelLibraryField& field : modelLibraryFields()) {
    const char* name = field.*section;
    if (!name) continue;
    // strcmp compares the text, since equal names may be stored at different addresses.
    const bool seen =
        std::any_of(sections.begin(), sections.end(), [&](const char* s) { return std::strcmp(s, name) == 0; });
    if (!seen) sections.push_back(name);
  }
  return sections;
}

}  // namespace

std::vector<const char*> modelLibrarySections() { return sectionsOf(&ModelLibraryField::section); }
// Gives detailLora, characterLora and anima; savePersistedSettings merges these one level deeper.
std::vector<const char*> modelLibrarySettingsSections() { return sectionsOf(&ModelLibraryField::settingsSection); }

LoraSlotSelection readLoraSlot(const Json& modelLibrary, const LoraSlotDefinition& slot) {
  return ModelLibrary::fromJson(modelLibrary).lora(slot);
}

}  // namespace varnook::frontend
