#pragma once

// What the settings panel is given from the shell: its area controllers and
// the clipboard, and the window-level actions (the tab choice, reloading,
// resetting) with the shell's change signal to render on.

#include "frontend/ui/shell/settings_panel.h"

namespace varnook::frontend {

class ShellController;

SettingsPanelAreas settingsPanelAreas(ShellController& shell);
SettingsPanelShell settingsPanelShell(ShellController& shell);

}  // namespace varnook::frontend
