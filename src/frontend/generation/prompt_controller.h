#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "frontend/common/notices_controller.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/prompts/prompt_styles.h"
#include "frontend/services/clock.h"
#include "frontend/services/local_store.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

struct PromptServices {
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Timers> timers;
  NoticesController* notices = nullptr;
  // Writes a part of the window's stored settings (the typed prompts).
  std::function<void(const Json& partial)> saveSettings = [](const Json&) {};
};

// What the add-ons are built from, owned by other areas: the active mode and
// the configuration's model library (the selected LoRAs).
struct PromptInputs {
  std::function<GenerationMode()> mode = [] { return GenerationMode::Standard; };
  std::function<Json()> modelLibrary = [] { return Json::object(); };
};

// The prompts: the typed prompts (kept for the next start), the prompt
// add-ons with their ticks, the LoRA add-on overrides (stored) and the add-on
// editor that edits them, and the refinement blocklist (stored).
class PromptController : public QObject {
  Q_OBJECT

 public:
  PromptController(PromptServices services, PromptInputs inputs, QObject* parent = nullptr);

  const std::string& positive() const { return positive_; }
  const std::string& negative() const { return negative_; }
  const PromptAddonTickStates& tickStates() const { return ticks_; }
  const LoraAddonOverrides& overrides() const { return overrides_; }
  const std::vector<std::string>& blocklist() const { return blocklist_; }
  // The LoRA add-on whose editor is open.
  const std::optional<std::string>& editingAddonId() const { return editingId_; }

  // The add-ons of the mode and model selection, ticked as the user left them.
  std::vector<PromptAddon> promptAddons() const;
  // The typed prompts with the ticked add-ons.
  ComposedPrompts finalPrompts() const;

  // Typed by the user (or taken from an extraction): stored a moment after
  // the typing stops, not on every key.
  void setPrompts(const std::string& positive, const std::string& negative);
  // The setters below are parts of a larger change the shell makes (start-up,
  // a preset, a restore) and announces when it is done; they emit nothing.

  // Set from a preset or a restored record: not stored as typed text.
  void replacePrompts(const std::string& positive, const std::string& negative);
  // The prompts stored at the last close; a member that is no text is skipped.
  void restoreStoredPrompts(const Json& storedPrompts);
  void setTickStates(PromptAddonTickStates ticks);
  // Reads the stored LoRA add-on overrides.
  void loadOverrides();
  // The built-in blocklist, then the user's own entries from the stored settings.
  void restoreStoredBlocklist(const Json& storedBlocklist);
  // A preset's or a restored record's blocklist; stored.
  void replaceBlocklist(const std::vector<std::string>& blocklist);
  // Back to the state of a fresh start (a reload reads the stored parts again).
  void clear();

  // Writes the prompts for the next start at once (the window is closing).
  void savePromptsNow();
  bool promptsSavePending() const { return savePending_; }

  void setAddonTick(const std::string& id, bool enabled);
  // Edited in the extraction panel; stored.
  void setBlocklist(const std::vector<std::string>& blocklist);

  void openAddonEditor(const std::string& id);
  void closeAddonEditor();
  void saveAddonEditor(const LoraAddonEditorFields& fields);
  void resetAddonToAuto();

  // The model catalogue's trigger words for the selected LoRAs: a LoRA the
  // user wrote no add-on for starts from them. Set where the window is put
  // together; `catalogueChanged` is called when the words behind it change.
  void setLoraTriggerLookup(LoraTriggerLookup lookup);
  void catalogueChanged() { emit changed(); }

  // The mode or the model selection changed elsewhere: the cards render again.
  void notifyInputsChanged() { emit inputsChanged(); }

 signals:
  // The user changed the prompts, a tick, an add-on or the editor.
  void changed();
  void inputsChanged();

 private:
  std::optional<PromptAddon> editingAddon() const;
  void finishAddonEditor(const LoraAddonEditorOutcome& outcome);

  static constexpr int kPromptsSaveDelayMs = 800;

  PromptServices services_;
  PromptInputs inputs_;
  std::string positive_{defaultPositivePromptText()};
  std::string negative_{defaultNegativePromptText()};
  PromptAddonTickStates ticks_;
  LoraAddonOverrides overrides_;
  LoraTriggerLookup catalogue_;
  std::optional<std::string> editingId_;
  std::vector<std::string> blocklist_;
  bool savePending_ = false;
};

}  // namespace varnook::frontend
