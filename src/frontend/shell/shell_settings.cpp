// The shell's side of the settings column: the settings reset's question.
// The reset crosses every area, so it stays with the shell.

#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

void ShellController::resetPersistedSettings() {
  // Both answers lead to a reset: OK passes true and clears the presets too, Cancel passes false
  // and resets the current settings alone.
  const bool clearPresets =
      services_.dialogs->confirm("設定をリセットします。\nOK: Presetも含めてすべてリセット\nキャンセル: 現在設定のみリセット");
  resetSettings(clearPresets);
}

}  // namespace varnook::frontend
