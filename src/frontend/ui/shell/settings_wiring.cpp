/*
 * Fills the settings panel's two structs from one ShellController, as pointers to its areas and as
 * callbacks that read or call it, so the controller has to outlive the panel.
 */
#include "frontend/ui/shell/settings_wiring.h"

#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

SettingsPanelAreas settingsPanelAreas(ShellController& shell) {
  // Filled by position: the values must follow the field order of SettingsPanelAreas, with the
  // clipboard before the servers.
  return {&shell.config(), &shell.paths(), &shell.mode(), &shell.notices(), shell.services().clipboard,
          &shell.servers()};
}

SettingsPanelShell settingsPanelShell(ShellController& shell) {
  ShellController* s = &shell;
  SettingsPanelShell actions;
  actions.tab = [s] { return s->state().comfySettingsTab; };
  actions.chooseTab = [s](const std::string& tab) { s->setComfySettingsTab(tab); };
  actions.reloadConfig = [s] { s->startUp(); };
  actions.resetAll = [s] { s->resetPersistedSettings(); };
  actions.resetCurrent = [s] { s->resetSettings(/*clearPresets=*/false); };
  actions.watch = [s](QObject* receiver, std::function<void()> render) {
    QObject::connect(s, &ShellController::stateChanged, receiver, std::move(render));
  };
  return actions;
}

}  // namespace varnook::frontend
