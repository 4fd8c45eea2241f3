// The shell's side of presets: it holds the list and the selection, writes
// the list through on every change, applies a preset to the screen's state,
// and reads and writes the export file as tasks.

#include <chrono>

#include "base/io/file_io.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/settings_store.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {

// The preset functions take the time both as ISO text and as this number, which is cut down to
// whole milliseconds.
std::int64_t millis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

void ShellController::loadPresetList() {
  state_.presets = loadPresets(*services_.store, isoUtcMillis(services_.clock->now()), millis(*services_.clock),
                               *services_.random);
  // The list is assigned first because the earlier selection has to be settled against the presets
  // just loaded and the active mode.
  state_.selectedPresetId = pickPresetSelection(state_.presets, state_.selectedPresetId, state_.activeMode);
}

// Adding, renaming, duplicating, deleting and importing all end here, which keeps list, selection
// and store together. selectId must not refer to a string inside state_.presets: the first
// assignment replaces that list and the reference would dangle, so callers pass their own copies.
// The screen is not notified; callers follow up with changed().
void ShellController::setPresets(std::vector<Preset> presets, const std::string& selectId) {
  state_.presets = std::move(presets);
  state_.selectedPresetId = pickPresetSelection(state_.presets, selectId, state_.activeMode);
  const Status saved = savePresets(*services_.store, state_.presets, isoUtcMillis(services_.clock->now()));
  // A failed write is logged but not rolled back, so the new list stays in use for the session.
  if (!saved) appendDiagnosticLog("preset save warning: " + saved.error());
}

// Writes the same line to the diagnostic log and the workflow log; the optional detail goes to the
// workflow log only.
void ShellController::presetLog(const std::string& line, LogTone tone, std::optional<std::string> detail) {
  appendDiagnosticLog(line);
  WorkflowLogEntry entry;
  entry.tone = tone;
  entry.source = "Preset";
  entry.message = line;
  entry.detail = std::move(detail);
  appendWorkflowLog(std::move(entry));
}

void ShellController::selectPreset(const std::string& id) {
  // An unknown id leaves the selection alone, and choosing the selected preset again causes no
  // refresh.
  if (!findPreset(state_.presets, id) || id == state_.selectedPresetId) return;
  state_.selectedPresetId = id;
  changed();
}

// Captures the current screen as a new preset, puts it at the front of the list and selects it. An
// exception on the way is reported in the logs and a toast; changed() runs in both cases.
void ShellController::savePresetFromCurrent(const std::string& name) {
  try {
    PresetSource source;
    source.modelLibrary = jsonMember(state_.config, "model_library");
    source.workflow = generation_->panel().settings;
    source.mode = state_.activeMode;
    source.positivePrompt = state_.positivePrompt;
    source.negativePrompt = state_.negativePrompt;
    source.tickStates = state_.addonTickStates;
    source.blocklist = state_.blocklist;
    Preset preset = presetFromCurrent(name, source, isoUtcMillis(services_.clock->now()), millis(*services_.clock),
                                      *services_.random);
    // Name and id are copied out now because the preset is moved into the list before they are
    // used.
    const std::string saved = preset.name;
    const std::string id = preset.id;
    std::vector<Preset> next = state_.presets;
    next.insert(next.begin(), std::move(preset));
    setPresets(std::move(next), id);
    presetLog("Preset saved: " + saved);
    showToast("Presetを保存しました: " + saved);
  } catch (const std::exception& e) {
    // An exception without text would give an empty toast, so a general message takes its place.
    const std::string message = std::string(e.what()).empty() ? "Presetの保存に失敗しました。" : e.what();
    presetLog(message, LogTone::Error);
    showToast(message, ToastTone::Danger);
  }
  changed();
}

// Replaces the screen's mode, prompts, ticks, blocklist and workflow with those of the preset,
// while the model library is combined with the existing one. It ends in a single changed(), so the
// controllers get the finished state and not the steps between.
void ShellController::applySelectedPreset() {
  const Preset* found = findPreset(state_.presets, state_.selectedPresetId);
  if (!found) {
    showToast("適用するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // findPreset points into state_.presets. Working on a copy keeps the values valid even if a call
  // further down leads to the list being replaced.
  const Preset preset = *found;
  if (preset.generationMode != state_.activeMode) {
    state_.activeMode = preset.generationMode;
    saveActiveGenerationMode(*services_.store, preset.generationMode);
  }
  // Must come before the save below, which derives the persisted library settings from the config.
  state_.config["model_library"] = modelLibraryWithPreset(jsonMember(state_.config, "model_library"), preset);
  state_.positivePrompt = preset.positivePrompt;
  state_.negativePrompt = preset.negativePrompt;
  state_.addonTickStates = preset.enabledOverrides;
  state_.blocklist = preset.blocklist;
  savePersistedSettings(Json{{"promptRefinement", {{"blocklist", preset.blocklist}}}});
  ++state_.settingsResetToken;
  savePersistedSettings(Json{{"modelLibrary", modelLibrarySettingsFromConfig(state_.config)},
                             {"workflow", Json(preset.workflow)}});
  generation_->resetSettings(Json(preset.workflow));
  appendDiagnosticLog("Preset applied: " + preset.name + " / mode: " + generationModeId(preset.generationMode));
  // Built by hand instead of through presetLog because the two logs differ here: the diagnostic
  // line also names the mode.
  WorkflowLogEntry entry;
  entry.tone = LogTone::Info;
  entry.source = "Preset";
  entry.message = "Preset applied: " + preset.name;
  appendWorkflowLog(std::move(entry));
  showToast("Presetを適用しました: " + preset.name);
  changed();
}

void ShellController::renameSelectedPreset(const std::string& name) {
  if (!findPreset(state_.presets, state_.selectedPresetId)) {
    showToast("名前を変更するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // Copied because setPresets reassigns selectedPresetId, while the id is still needed afterwards
  // to find the preset.
  const std::string id = state_.selectedPresetId;
  setPresets(renamePreset(state_.presets, id, name, isoUtcMillis(services_.clock->now())), id);
  // The name is read back from the list so that the messages show what was stored, which need not
  // equal the text passed in. The lookup is not checked and depends on renamePreset keeping the
  // id.
  const std::string renamed = findPreset(state_.presets, id)->name;
  presetLog("Preset renamed: " + renamed);
  showToast("Preset名を変更しました: " + renamed);
  changed();
}

void ShellController::duplicateSelectedPreset() {
  if (!findPreset(state_.presets, state_.selectedPresetId)) {
    showToast("複製するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  std::string copyId;
  // duplicatePreset returns the whole new list and reports the copy's id through the last
  // argument. That id moves the selection to the copy and is used to read its name.
  std::vector<Preset> next = duplicatePreset(state_.presets, state_.selectedPresetId,
                                             isoUtcMillis(services_.clock->now()), millis(*services_.clock),
                                             *services_.random, &copyId);
  setPresets(std::move(next), copyId);
  const std::string name = findPreset(state_.presets, copyId)->name;
  presetLog("Preset duplicated: " + name);
  showToast("Presetを複製しました: " + name);
  changed();
}

void ShellController::deleteSelectedPreset() {
  const Preset* found = findPreset(state_.presets, state_.selectedPresetId);
  if (!found) {
    showToast("削除するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // The name is copied because found points into the list that setPresets replaces, and the
  // messages after the deletion still need it.
  const std::string name = found->name;
  if (!services_.dialogs->confirm("Preset「" + name + "」を削除しますか？")) return;
  std::vector<Preset> next = deletePreset(state_.presets, state_.selectedPresetId);
  // Deleting B from A, B, C proposes A as the next selection. Deleting the last remaining preset
  // proposes an empty id.
  const std::string first = next.empty() ? std::string() : next.front().id;
  setPresets(std::move(next), first);
  presetLog("Preset deleted: " + name, LogTone::Warning);
  showToast("Presetを削除しました: " + name, ToastTone::Warning);
  changed();
}

void ShellController::exportPresets() {
  const auto path =
      services_.dialogs->chooseSaveFile("Presetを書き出す", kPresetsExportFileName, "JSON (*.json)");
  if (!path) return;
  // The text is built before the task starts, so the file holds the presets as they were at this
  // moment and the task never reads the shell's state.
  const std::string text = presetsDocumentText(state_.presets, isoUtcMillis(services_.clock->now()), 2);
  services_.tasks->run<Status>(
      this, [file = *path, text](TaskControl&) { return io::writeWholeFile(io::pathFromUtf8(file), text); },
      [this](const TaskResult<Status>& result) {
        // The error comes from the task if it failed, otherwise from the write, and is empty when
        // both succeeded.
        const std::string error = !result.ok() ? result.error : !*result.value ? result.value->error() : "";
        if (result.ok() && *result.value) {
          presetLog("Preset export requested");
          showToast("Presetを書き出しました。");
        } else {
          const std::string message = "Presetを書き出せませんでした: " + error;
          presetLog("Preset export failed", LogTone::Error, error);
          showToast(message, ToastTone::Danger);
        }
      });
}

void ShellController::importPresets() {
  // Asked afresh each time, so the same file can be chosen again.
  const auto path = services_.dialogs->chooseOpenFile("Presetを読み込む", "JSON (*.json)");
  if (!path) return;
  services_.tasks->run<Result<std::string>>(
      this, [file = *path](TaskControl&) { return io::readWholeFile(io::pathFromUtf8(file)); },
      [this](const TaskResult<Result<std::string>>& result) {
        // Shared by the three ways an import can fail: the task, the read and the parse. Each
        // returns before the list is changed, so a bad file adds nothing.
        auto fail = [this](std::string message) {
          if (message.empty()) message = "Presetの読み込みに失敗しました。";
          presetLog("Preset import failed", LogTone::Error, message);
          showToast(message, ToastTone::Danger);
        };
        if (!result.ok()) return fail(result.error);
        if (!*result.value) return fail(result.value->error());
        // Parsing waits for the result handler so that the imported presets are compared with the
        // list as it is now, not as it was when the dialog opened.
        const auto imported = parsePresetImport(result.value->value(), state_.presets,
                                                isoUtcMillis(services_.clock->now()), millis(*services_.clock),
                                                *services_.random);
        if (!imported) return fail(imported.error());
        std::vector<Preset> next = state_.presets;
        // Imports go to the end, unlike a newly saved preset. With three presets present and two
        // imported, the list has five and the fourth is proposed as the selection.
        next.insert(next.end(), imported->begin(), imported->end());
        // front() needs a non-empty list, so a successful parse has to deliver at least one
        // preset.
        const std::string first = imported->front().id;
        const std::size_t n = imported->size();
        setPresets(std::move(next), first);
        presetLog("Preset imported: " + std::to_string(n) + " presets");
        showToast("Presetを読み込みました: " + std::to_string(n) + "件");
        changed();
      });
}

// Checks the selected preset against the current library, mode, nodes and model names without
// applying it. With nothing selected, the result is a default-constructed validation.
WorkflowValidation ShellController::selectedPresetValidation() const {
  const Preset* preset = findPreset(state_.presets, state_.selectedPresetId);
  if (!preset) return {};
  PresetValidationContext context;
  context.modelLibrary = jsonMember(state_.config, "model_library");
  context.activeMode = state_.activeMode;
  context.modelNameOptions = state_.modelNameOptions;
  context.availableNodes = connectionStatusFromJson(jsonMember(state_.config, "connection")).available_nodes;
  context.clipMissingKeys = clipMissingCheckpointKeys(state_.clipMissingRecords);
  context.loraAddonOverrides = state_.loraAddonOverrides;
  return validatePreset(*preset, context);
}

void ShellController::openOutputPath(const std::string& label, const std::string& path) {
  // An empty path means there is no file to open yet, so the user is told and the core is not
  // called.
  if (path.empty()) {
    showToast(label + "はまだ保存されていません。", ToastTone::Warning);
    return;
  }
  // The reply arrives after this method has returned, so the label is captured by value. The error
  // text from the core is preferred, with a general message when it is empty.
  services_.core->call("open_path", Json{{"path", path}}, this, [this, label](const CommandReply& reply) {
    if (reply.isError()) {
      showToast(reply.errorMessage().empty() ? label + "を開けませんでした。" : reply.errorMessage(), ToastTone::Danger);
      return;
    }
    showToast(label + "を開きました。");
  });
}

}  // namespace varnook::frontend
