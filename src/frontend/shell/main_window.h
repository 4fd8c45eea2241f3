/*
 * Declares the window class that is built around a ShellController, the two sizes it uses, and the
 * function that themes the application. The accessors return the stored pointers unchanged, so a
 * caller sees null for a part that starts as nullptr and has not been set.
 */
#pragma once

#include <QBoxLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSize>

namespace varnook::frontend {

// Forward declarations are enough here because the class only stores and returns pointers; code
// that calls into one of these widgets has to include its own header.
class ShellController;
class SidebarWidget;
class HeaderWidget;
class WorkspaceView;
class ToastStackWidget;
class SettingsPanel;
class PromptAddonsCard;
class CurrentModelCard;
class GenerationPanel;
class OutputPanel;
class PresetCard;

// Inline constants, so the files that include this header share one object each. The initial size
// must stay at or above the minimum in both directions, as 1440 by 920 does against 1180 by 760.
inline const QSize kMainWindowInitialSize{1440, 920};
inline const QSize kMainWindowMinimumSize{1180, 760};

// The one window: sidebar, header, the three workspace columns and the
// notices. It shows the controller's state and forwards what the user does.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(ShellController* controller, QWidget* parent = nullptr);

  SidebarWidget* sidebar() const { return sidebar_; }
  HeaderWidget* header() const { return header_; }
  WorkspaceView* workspace() const { return workspace_; }
  ToastStackWidget* toasts() const { return toasts_; }
  QPlainTextEdit* positivePromptEdit() const { return positive_; }
  QPlainTextEdit* negativePromptEdit() const { return negative_; }
  bool sidebarIsAbove() const { return sidebarAbove_; }
  SettingsPanel* settingsPanel() const { return settings_; }
  PromptAddonsCard* promptAddons() const { return addons_; }
  CurrentModelCard* currentModel() const { return currentModel_; }
  GenerationPanel* generationPanel() const { return generationPanel_; }
  OutputPanel* outputPanel() const { return outputPanel_; }
  PresetCard* presetCard() const { return presetCard_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void applyWidth(int width);
  void buildColumns();

  ShellController* controller_;
  SidebarWidget* sidebar_;
  HeaderWidget* header_;
  WorkspaceView* workspace_;
  ToastStackWidget* toasts_;
  QPlainTextEdit* positive_ = nullptr;
  QPlainTextEdit* negative_ = nullptr;
  SettingsPanel* settings_ = nullptr;
  PromptAddonsCard* addons_ = nullptr;
  CurrentModelCard* currentModel_ = nullptr;
  GenerationPanel* generationPanel_ = nullptr;
  OutputPanel* outputPanel_ = nullptr;
  PresetCard* presetCard_ = nullptr;
  // A QBoxLayout can change its direction after it has been built.
  QBoxLayout* rootLayout_;
  bool sidebarAbove_ = false;
};

// Loads the compiled-in style sheet, icon and fonts onto the application.
void applyApplicationTheme();

}  // namespace varnook::frontend
