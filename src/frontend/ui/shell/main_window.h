#pragma once

#include <QBoxLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSize>

namespace varnook::frontend {

class ShellController;
class SidebarWidget;
class HeaderWidget;
class WorkspaceView;
class ToastStackWidget;
class SettingsPanel;
class PromptAddonsCard;
class CurrentModelCard;
class GenerationPanel;
class PromptListCard;
class GenerateBarWidget;
class OutputPanel;
class PresetCard;
class ImagePanel;
class RestoreCard;
class ExtractionPanel;
class WildcardPreviewLine;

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
  PromptListCard* promptListCard() const { return promptListCard_; }
  GenerateBarWidget* generateBar() const { return generateBar_; }
  OutputPanel* outputPanel() const { return outputPanel_; }
  PresetCard* presetCard() const { return presetCard_; }
  ImagePanel* imagePanel() const { return imagePanel_; }
  RestoreCard* restoreCard() const { return restoreCard_; }
  ExtractionPanel* extractionPanel() const { return extractionPanel_; }

  // The image library takes the workspace's place while it is shown; the
  // header's button and Ctrl+L switch between the two.
  void attachLibrary(QWidget* view);
  void showLibrary(bool shown);
  bool libraryShown() const;
  QWidget* libraryView() const { return library_; }
  // The model browser the same way: the header's "モデル" and Ctrl+M. One
  // of the two views at most is shown in the workspace's place.
  void attachModelBrowser(QWidget* view);
  void showModelBrowser(bool shown);
  bool modelBrowserShown() const;
  QWidget* modelBrowserView() const { return models_; }
  WildcardPreviewLine* wildcardPreview() const { return wildcardPreview_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void applyWidth(int width);
  void buildColumns();
  // Ctrl+V outside the text fields: an image file, a path or a picture.
  void pasteImage();
  // Shows `view` (the library or the model browser) in the workspace's
  // place, or the workspace again.
  void showInPlaceOfWorkspace(QWidget* view, bool shown);

  ShellController* controller_;
  SidebarWidget* sidebar_;
  HeaderWidget* header_;
  WorkspaceView* workspace_;
  ToastStackWidget* toasts_;
  QPlainTextEdit* positive_ = nullptr;
  QPlainTextEdit* negative_ = nullptr;
  WildcardPreviewLine* wildcardPreview_ = nullptr;
  SettingsPanel* settings_ = nullptr;
  PromptAddonsCard* addons_ = nullptr;
  CurrentModelCard* currentModel_ = nullptr;
  GenerationPanel* generationPanel_ = nullptr;
  PromptListCard* promptListCard_ = nullptr;
  GenerateBarWidget* generateBar_ = nullptr;
  OutputPanel* outputPanel_ = nullptr;
  PresetCard* presetCard_ = nullptr;
  ImagePanel* imagePanel_ = nullptr;
  RestoreCard* restoreCard_ = nullptr;
  ExtractionPanel* extractionPanel_ = nullptr;
  QWidget* library_ = nullptr;
  QWidget* models_ = nullptr;
  bool windowDragActive_ = false;
  int dragLeaveToken_ = 0;
  QBoxLayout* rootLayout_;
  bool sidebarAbove_ = false;
};

// Loads the compiled-in style sheet, icon and fonts onto the application, and
// its input rules (the scroll wheel's).
void applyApplicationTheme();

}  // namespace varnook::frontend
