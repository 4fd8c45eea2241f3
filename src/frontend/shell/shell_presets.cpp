// The shell's side of presets: what "save from current" and a preset's
// verdict read from the other areas, and what applying a preset changes.

#include "frontend/comfy/connection_status.h"
#include "frontend/config/settings_store.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

// Gives the preset controller callbacks instead of values, so the mode, the source for "save from
// current" and the validation context are read from the other controllers at the time of each
// call. The way back is applyRequested, which leads to applyPreset; that spreads the preset over
// the mode, configuration, prompts and generation settings, stores the result and lets changed()
// refresh the dependents.
void ShellController::connectPresets() {
  PresetServices services{services_.store, services_.dialogs, services_.clock, services_.random, services_.tasks,
                          notices_.get()};
  PresetInputs inputs;
  inputs.mode = [this] { return mode_->mode(); };
  inputs.current = [this] {
    PresetSource source;
    source.modelLibrary = jsonMember(config_->document(), "model_library");
    source.workflow = generation_->panel().settings;
    source.mode = mode_->mode();
    // Typed text without the add-ons' contribution; which add-ons are ticked is recorded
    // separately in tickStates.
    source.positivePrompt = prompts_->positive();
    source.negativePrompt = prompts_->negative();
    source.tickStates = prompts_->tickStates();
    source.blocklist = prompts_->blocklist();
    return source;
  };
  inputs.validation = [this] {
    PresetValidationContext context;
    context.modelLibrary = jsonMember(config_->document(), "model_library");
    context.activeMode = mode_->mode();
    context.modelNameOptions = config_->modelNameOptions();
    // These nodes come from the configuration's own connection entry; the pooled node list that
    // usePoolConnection can substitute for generation is not used here.
    context.availableNodes = connectionStatusFromJson(jsonMember(config_->document(), "connection")).available_nodes;
    context.clipMissingKeys = config_->clipMissingKeys();
    context.loraAddonOverrides = prompts_->overrides();
    return context;
  };
  presets_ = std::make_unique<PresetController>(std::move(services), std::move(inputs));
  connect(presets_.get(), &PresetController::applyRequested, this, &ShellController::applyPreset);
}

void ShellController::applyPreset(const Preset& preset) {
  mode_->replace(preset.generationMode);
  // The preset is merged into the library currently in the configuration, and the save below reads
  // the merged document, so this has to come before it.
  config_->setModelLibrary(modelLibraryWithPreset(jsonMember(config_->document(), "model_library"), preset));
  prompts_->replacePrompts(preset.positivePrompt, preset.negativePrompt);
  prompts_->setTickStates(preset.enabledOverrides);
  prompts_->replaceBlocklist(preset.blocklist);
  ++state_.settingsResetToken;
  settings_->save(Json{{"modelLibrary", modelLibrarySettingsFromConfig(config_->document())},
                             {"workflow", Json(preset.workflow)}});
  // Must precede changed(), whose environment pushes and preset notification read the generation
  // panel's settings.
  generation_->resetSettings(Json(preset.workflow));
  changed();
}

}  // namespace varnook::frontend
