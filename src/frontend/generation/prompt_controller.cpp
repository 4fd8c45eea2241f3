/*
 * Holds the typed prompts, add-on ticks, LoRA overrides, blocklist and the id of the add-on being
 * edited. The add-ons themselves are not kept: promptAddons rebuilds them from this state on each
 * call, and both the final prompts and the editor read that list. User edits emit `changed`, while
 * the restore, replace and load methods, setTickStates and clear alter the state silently.
 */
#include "frontend/generation/prompt_controller.h"

#include "frontend/prompts/prompt_refinement.h"

namespace varnook::frontend {

namespace {

// "success" and unknown names both end up as Success.
ToastTone toneNamed(const std::string& name) {
  if (name == "warning") return ToastTone::Warning;
  if (name == "danger") return ToastTone::Danger;
  return ToastTone::Success;
}

}  // namespace

PromptController::PromptController(PromptServices services, PromptInputs inputs, QObject* parent)
    : QObject(parent), services_(std::move(services)), inputs_(std::move(inputs)) {}

// A library that is not an object is replaced by an empty one, so buildPromptAddons is always
// given an object.
std::vector<PromptAddon> PromptController::promptAddons() const {
  const Json library = inputs_.modelLibrary();
  return applyTickStates(
      buildPromptAddons(inputs_.mode(), library.is_object() ? library : Json::object(), overrides_, ticks_, catalogue_),
      ticks_);
}

void PromptController::setLoraTriggerLookup(LoraTriggerLookup lookup) {
  catalogue_ = std::move(lookup);
  emit changed();
}

ComposedPrompts PromptController::finalPrompts() const { return composePrompts(positive_, negative_, promptAddons()); }

void PromptController::setPrompts(const std::string& positive, const std::string& negative) {
  if (positive == positive_ && negative == negative_) return;
  positive_ = positive;
  negative_ = negative;
  // The first edit starts the timer and later ones within the delay join it, because
  // savePromptsNow reads the fields when it runs and so writes the newest text.
  if (!savePending_ && services_.timers) {
    savePending_ = true;
    services_.timers->singleShot(kPromptsSaveDelayMs, this, [this] { savePromptsNow(); });
  }
  emit changed();
}

void PromptController::replacePrompts(const std::string& positive, const std::string& negative) {
  positive_ = positive;
  negative_ = negative;
}

void PromptController::restoreStoredPrompts(const Json& storedPrompts) {
  // Each half is restored on its own; one that is missing or not a string keeps its current text.
  if (const Json& positive = jsonMember(storedPrompts, "positive"); positive.is_string()) {
    positive_ = positive.get<std::string>();
  }
  if (const Json& negative = jsonMember(storedPrompts, "negative"); negative.is_string()) {
    negative_ = negative.get<std::string>();
  }
}

void PromptController::savePromptsNow() {
  // Lowered so that the next edit can start a new timer.
  savePending_ = false;
  services_.saveSettings(Json{{"prompts", {{"positive", positive_}, {"negative", negative_}}}});
}

void PromptController::setTickStates(PromptAddonTickStates ticks) {
  ticks_ = std::move(ticks);
}

void PromptController::setAddonTick(const std::string& id, bool enabled) {
  ticks_[id] = enabled;
  services_.notices->appendDiagnosticLog((enabled ? "Prompt addon enabled: " : "Prompt addon disabled: ") + id);
  emit changed();
}

void PromptController::restoreStoredBlocklist(const Json& storedBlocklist) {
  // Absent means that no array was stored, while a stored empty array stays a present, empty list,
  // so initialBlocklist can tell the two apart.
  std::optional<std::vector<std::string>> stored;
  if (storedBlocklist.is_array()) {
    stored.emplace();
    for (const Json& item : storedBlocklist) stored->push_back(item.get<std::string>());
  }
  blocklist_ = initialBlocklist(stored);
}

void PromptController::replaceBlocklist(const std::vector<std::string>& blocklist) {
  blocklist_ = blocklist;
  services_.saveSettings(Json{{"promptRefinement", {{"blocklist", blocklist}}}});
}

void PromptController::setBlocklist(const std::vector<std::string>& blocklist) {
  replaceBlocklist(blocklist);
  emit changed();
}

void PromptController::loadOverrides() {
  overrides_ = loadLoraAddonOverrides(*services_.store, isoUtcMillis(services_.clock->now()));
}

// Looked up by id on each call, so it reflects the current overrides and gives nothing once the
// LoRA is no longer selected.
std::optional<PromptAddon> PromptController::editingAddon() const {
  if (!editingId_) return std::nullopt;
  for (const PromptAddon& addon : promptAddons()) {
    if (addon.id == *editingId_) return addon;
  }
  return std::nullopt;
}

void PromptController::openAddonEditor(const std::string& id) {
  for (const PromptAddon& addon : promptAddons()) {
    // Ids of mode add-ons are ignored, since overrides exist for LoRA files only.
    if (addon.id == id && addon.isLora()) {
      editingId_ = id;
      emit changed();
      return;
    }
  }
}

void PromptController::closeAddonEditor() {
  if (!editingId_) return;
  editingId_.reset();
  emit changed();
}

void PromptController::finishAddonEditor(const LoraAddonEditorOutcome& outcome) {
  if (outcome.overridesChanged) {
    // A failed write is only logged; the new overrides and ticks still take effect in memory.
    if (!writeLoraAddonOverrides(*services_.store, outcome.overrides, isoUtcMillis(services_.clock->now()))) {
      services_.notices->appendDiagnosticLog("設定の自動保存に失敗しました。");
    }
    overrides_ = outcome.overrides;
    ticks_ = outcome.ticks;
  }
  editingId_.reset();
  if (!outcome.logLine.empty()) services_.notices->appendDiagnosticLog(outcome.logLine);
  if (!outcome.toast.empty()) services_.notices->showToast(outcome.toast, toneNamed(outcome.toastTone));
  emit changed();
}

void PromptController::saveAddonEditor(const LoraAddonEditorFields& fields) {
  const std::optional<PromptAddon> addon = editingAddon();
  // When the add-on has left the list while the dialog was open, the edits are dropped and the
  // editor just closes.
  if (!addon) return closeAddonEditor();
  finishAddonEditor(
      saveLoraAddonEditor(*addon, fields, overrides_, ticks_, isoUtcMillis(services_.clock->now())));
}

void PromptController::resetAddonToAuto() {
  const std::optional<PromptAddon> addon = editingAddon();
  if (!addon) return closeAddonEditor();
  finishAddonEditor(resetLoraAddonToAuto(*addon, overrides_, ticks_));
}

// Resets the state in memory only: the stored overrides are not erased and no settings are saved
// here.
void PromptController::clear() {
  positive_ = std::string(defaultPositivePromptText());
  negative_ = std::string(defaultNegativePromptText());
  ticks_.clear();
  overrides_.clear();
  editingId_.reset();
  blocklist_.clear();
}

}  // namespace varnook::frontend
