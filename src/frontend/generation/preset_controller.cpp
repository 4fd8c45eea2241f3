/*
 * Holds the preset list and the selected ID, and carries out the preset card's actions. An edit
 * builds a new list and passes it to setPresets, which swaps it in, settles the selection and
 * saves; the caller then reports the outcome and emits changed. Export and import run their file
 * access as tasks and finish in a callback. Applying only announces the preset through
 * applyRequested, since the settings belong to other areas. The list is empty until load or
 * another action fills it.
 */
#include "frontend/generation/preset_controller.h"

#include <chrono>

#include "base/io/file_io.h"

namespace varnook::frontend {

namespace {

std::int64_t millis(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

PresetController::PresetController(PresetServices services, PresetInputs inputs, QObject* parent)
    : QObject(parent), services_(std::move(services)), inputs_(std::move(inputs)) {}

void PresetController::load() {
  // Does not go through setPresets, because loadPresets itself writes back when the stored list
  // needs it. The old selection is passed on, so a reload keeps it while that preset still exists.
  presets_ = loadPresets(*services_.store, isoUtcMillis(services_.clock->now()), millis(*services_.clock),
                         *services_.random);
  selectedId_ = pickPresetSelection(presets_, selectedId_, inputs_.mode());
  emit changed();
}

void PresetController::clear() {
  // Only the memory is emptied; the stored list stays, so a later load brings it back.
  presets_.clear();
  selectedId_.clear();
  emit changed();
}

void PresetController::resetToBuiltIn() {
  std::vector<Preset> builtIn =
      builtInPresets(isoUtcMillis(services_.clock->now()), millis(*services_.clock), *services_.random);
  // Copied before the move below, after which builtIn can no longer be relied on to hold it.
  const std::string first = builtIn.front().id;
  setPresets(std::move(builtIn), first);
  emit changed();
}

void PresetController::followMode(GenerationMode mode) {
  selectedId_ = presetSelectionForMode(presets_, selectedId_, mode);
  emit changed();
}

// The one place where edits replace and store the list. `selectId` must not refer to a string
// inside presets_, since the first statement replaces that list before the ID is read. No signal
// is sent here; callers emit changed once they are done.
void PresetController::setPresets(std::vector<Preset> presets, const std::string& selectId) {
  presets_ = std::move(presets);
  selectedId_ = pickPresetSelection(presets_, selectId, inputs_.mode());
  const Status saved = savePresets(*services_.store, presets_, isoUtcMillis(services_.clock->now()));
  // A failed save leaves only this diagnostic line. The new list stays in use in memory, and the
  // next edit tries to store it again.
  if (!saved) services_.notices->appendDiagnosticLog("preset save warning: " + saved.error());
}

void PresetController::log(const std::string& line, LogTone tone, std::optional<std::string> detail) {
  services_.notices->appendDiagnosticLog(line);
  WorkflowLogEntry entry;
  entry.tone = tone;
  entry.source = "Preset";
  entry.message = line;
  entry.detail = std::move(detail);
  services_.notices->appendWorkflowLog(std::move(entry));
}

void PresetController::select(const std::string& id) {
  // An unknown ID or the current one is ignored without a signal, which spares the card a needless
  // render.
  if (!findPreset(presets_, id) || id == selectedId_) return;
  selectedId_ = id;
  emit changed();
}

void PresetController::saveFromCurrent(const std::string& name) {
  try {
    Preset preset = presetFromCurrent(name, inputs_.current(), isoUtcMillis(services_.clock->now()),
                                      millis(*services_.clock), *services_.random);
    // Name and ID are taken now because the preset is moved into the list before they are used.
    const std::string saved = preset.name;
    const std::string id = preset.id;
    std::vector<Preset> next = presets_;
    next.insert(next.begin(), std::move(preset));
    setPresets(std::move(next), id);
    log("Preset saved: " + saved);
    services_.notices->showToast("Presetを保存しました: " + saved);
  } catch (const std::exception& e) {
    // An exception without a text still gives the user a readable message.
    const std::string message = std::string(e.what()).empty() ? "Presetの保存に失敗しました。" : e.what();
    log(message, LogTone::Error);
    services_.notices->showToast(message, ToastTone::Danger);
  }
  emit changed();
}

void PresetController::applySelected() {
  const Preset* found = findPreset(presets_, selectedId_);
  if (!found) {
    services_.notices->showToast("適用するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // A copy, because directly connected slots run inside the emit and may call back into this
  // controller. If the list were replaced there, `found` would dangle while the lines below still
  // need the name.
  const Preset preset = *found;
  emit applyRequested(preset);
  services_.notices->appendDiagnosticLog("Preset applied: " + preset.name +
                                         " / mode: " + generationModeId(preset.generationMode));
  WorkflowLogEntry entry;
  entry.tone = LogTone::Info;
  entry.source = "Preset";
  entry.message = "Preset applied: " + preset.name;
  services_.notices->appendWorkflowLog(std::move(entry));
  services_.notices->showToast("Presetを適用しました: " + preset.name);
  emit changed();
}

void PresetController::renameSelected(const std::string& name) {
  if (!findPreset(presets_, selectedId_)) {
    services_.notices->showToast("名前を変更するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // Copied so that the lookup after the edit does not depend on what setPresets makes of
  // selectedId_.
  const std::string id = selectedId_;
  setPresets(renamePreset(presets_, id, name, isoUtcMillis(services_.clock->now())), id);
  // Read back from the new list, so the messages show the name as it was stored rather than as
  // typed. The dereference relies on a rename keeping the ID.
  const std::string renamed = findPreset(presets_, id)->name;
  log("Preset renamed: " + renamed);
  services_.notices->showToast("Preset名を変更しました: " + renamed);
  emit changed();
}

void PresetController::duplicateSelected() {
  if (!findPreset(presets_, selectedId_)) {
    services_.notices->showToast("複製するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  std::string copyId;
  // The check above guarantees a known ID, so copyId is filled in and the lookup of the copy
  // further down finds it.
  std::vector<Preset> next = duplicatePreset(presets_, selectedId_, isoUtcMillis(services_.clock->now()),
                                             millis(*services_.clock), *services_.random, &copyId);
  setPresets(std::move(next), copyId);
  const std::string name = findPreset(presets_, copyId)->name;
  log("Preset duplicated: " + name);
  services_.notices->showToast("Presetを複製しました: " + name);
  emit changed();
}

void PresetController::deleteSelected() {
  const Preset* found = findPreset(presets_, selectedId_);
  if (!found) {
    services_.notices->showToast("削除するPresetを選択してください。", ToastTone::Warning);
    return;
  }
  // Copied because `found` points into presets_, which setPresets replaces before the name is
  // logged.
  const std::string name = found->name;
  if (!services_.dialogs->confirm("Preset「" + name + "」を削除しますか？")) return;
  std::vector<Preset> next = deletePreset(presets_, selectedId_);
  // The first remaining preset is selected whatever its mode, since pickPresetSelection keeps an
  // ID that exists. An empty list gives an empty selection.
  const std::string first = next.empty() ? std::string() : next.front().id;
  setPresets(std::move(next), first);
  log("Preset deleted: " + name, LogTone::Warning);
  services_.notices->showToast("Presetを削除しました: " + name, ToastTone::Warning);
  emit changed();
}

void PresetController::exportAll() {
  const auto path = services_.dialogs->chooseSaveFile("Presetを書き出す", kPresetsExportFileName, "JSON (*.json)");
  if (!path) return;
  // The text is built before the task starts, so the task never touches presets_ and edits made
  // meanwhile do not reach the file.
  const std::string text = presetsDocumentText(presets_, isoUtcMillis(services_.clock->now()), 2);
  services_.tasks->run<Status>(
      this, [file = *path, text](TaskControl&) { return io::writeWholeFile(io::pathFromUtf8(file), text); },
      [this](const TaskResult<Status>& result) {
        // There are two levels of failure: the task itself may fail, or it may run and return a
        // Status with a write error. The inner value is read only when the task succeeded.
        const std::string error = !result.ok() ? result.error : !*result.value ? result.value->error() : "";
        if (result.ok() && *result.value) {
          log("Preset export requested");
          services_.notices->showToast("Presetを書き出しました。");
        } else {
          log("Preset export failed", LogTone::Error, error);
          services_.notices->showToast("Presetを書き出せませんでした: " + error, ToastTone::Danger);
        }
      });
}

void PresetController::importFromFile() {
  // Asked afresh each time, so the same file can be chosen again.
  const auto path = services_.dialogs->chooseOpenFile("Presetを読み込む", "JSON (*.json)");
  if (!path) return;
  services_.tasks->run<Result<std::string>>(
      this, [file = *path](TaskControl&) { return io::readWholeFile(io::pathFromUtf8(file)); },
      [this](const TaskResult<Result<std::string>>& result) {
        auto fail = [this](std::string message) {
          if (message.empty()) message = "Presetの読み込みに失敗しました。";
          log("Preset import failed", LogTone::Error, message);
          services_.notices->showToast(message, ToastTone::Danger);
        };
        if (!result.ok()) return fail(result.error);
        // Reached only when the task ran; this is the error of reading the file, as opposed to the
        // task's own error above.
        if (!*result.value) return fail(result.value->error());
        // Checked against the list as it is when the file has been read, not when it was chosen,
        // so presets added in between also count when repeated IDs are replaced.
        const auto imported = parsePresetImport(result.value->value(), presets_, isoUtcMillis(services_.clock->now()),
                                                millis(*services_.clock), *services_.random);
        if (!imported) return fail(imported.error());
        std::vector<Preset> next = presets_;
        next.insert(next.end(), imported->begin(), imported->end());
        // front() needs at least one preset; parsePresetImport reports an error when there is
        // nothing to take, and that has returned above.
        const std::string first = imported->front().id;
        const std::size_t n = imported->size();
        setPresets(std::move(next), first);
        log("Preset imported: " + std::to_string(n) + " presets");
        services_.notices->showToast("Presetを読み込みました: " + std::to_string(n) + "件");
        emit changed();
      });
}

WorkflowValidation PresetController::selectedValidation() const {
  const Preset* preset = findPreset(presets_, selectedId_);
  // With nothing selected the verdict carries no findings.
  if (!preset) return {};
  // The context is asked for on each call and not cached, so the verdict follows the current
  // settings.
  return validatePreset(*preset, inputs_.validation());
}

}  // namespace varnook::frontend
