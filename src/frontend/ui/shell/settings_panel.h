#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/common/notices.h"
#include "frontend/install/install_detection.h"

namespace varnook::frontend {

class Clipboard;
class ConfigController;
class ModeController;
class ModelLibraryPanel;
class NoticesController;
class PathsController;
class ServersController;

// The areas the settings panel shows and edits.
struct SettingsPanelAreas {
  ConfigController* config;    // the connection tab, the paths' root, the scan counts
  PathsController* paths;      // the paths tab with the output and wildcard folders
  ModeController* mode;        // for the model library page
  NoticesController* notices;  // the logs tab, the last workflow JSON, the toasts
  // Where the copy buttons copy to; none: copying fails with its notice.
  std::shared_ptr<Clipboard> clipboard = nullptr;
  // The connection tab's server list and queue; none: the tab has no list.
  ServersController* servers = nullptr;
};

// What the panel asks of the window as a whole; ui/shell/settings_wiring
// fills it from the shell.
struct SettingsPanelShell {
  // The tab shown (kept for the next start), and the user's choice of another.
  std::function<std::string()> tab;
  std::function<void(const std::string& tab)> chooseTab;
  // "再読込": the configuration read again through the start-up sequence.
  std::function<void()> reloadConfig;
  // "設定をリセット": asks whether the presets go too, then resets.
  std::function<void()> resetAll;
  // "設定初期化" on the paths tab: the current settings only, without asking.
  std::function<void()> resetCurrent;
  // Calls `render` after every change of the window's state; `receiver` is
  // the connection's context (the connection goes with it).
  std::function<void(QObject* receiver, std::function<void()> render)> watch;
};

// The tabbed "ComfyUI設定" card of the settings column: connection, paths
// (with the output folder), the model library, the Workflow page and the
// logs. It shows its areas' state and hands every edit and button to them
// (or to the window, for the tab choice, reloading and resetting); it keeps
// nothing of its own.
class SettingsPanel : public QFrame {
  Q_OBJECT

 public:
  SettingsPanel(SettingsPanelAreas areas, SettingsPanelShell shell, QWidget* parent = nullptr);

  // Puts the generation panel (or whatever the Workflow tab hosts) in place
  // of the tab's placeholder. The panel takes ownership.
  void setWorkflowPage(QWidget* page);

  QPushButton* tabButton(const std::string& id) const;
  QString currentTab() const;
  QWidget* page(const std::string& id) const;
  ModelLibraryPanel* modelLibrary() const { return models_; }

 private:
  void render();
  void selectTab(int index);
  QWidget* buildConnectionTab();
  QWidget* buildPathsTab();
  QWidget* buildLogsTab();
  void renderConnection();
  void renderPaths();
  void renderLogs();

  // Puts `text` on the clipboard; false when it could not (or there is none).
  bool copy(const std::string& text) const;

  SettingsPanelAreas areas_;
  SettingsPanelShell shell_;
  QButtonGroup* tabs_;
  std::vector<QPushButton*> tabButtons_;
  QStackedWidget* stack_;
  QWidget* workflowPage_ = nullptr;
  ModelLibraryPanel* models_ = nullptr;

  // Connection tab.
  QFrame* statusCard_ = nullptr;
  QLabel* statusMark_ = nullptr;
  QLabel* statusMessage_ = nullptr;
  QLabel* statusTiming_ = nullptr;
  QLineEdit* apiUrl_ = nullptr;
  QPushButton* recommend_ = nullptr;
  QLabel* originNote_ = nullptr;
  QPushButton* test_ = nullptr;
  std::vector<QLabel*> nodeLines_;
  QLabel* errorType_ = nullptr;
  QLabel* missingNodes_ = nullptr;

  // Paths tab.
  QLineEdit* root_ = nullptr;
  struct RowWidgets {
    QLabel* badge;
    QLineEdit* path;
  };
  std::vector<RowWidgets> rows_;
  QVBoxLayout* rowsLayout_ = nullptr;
  QLabel* autosaveBadge_ = nullptr;
  QLineEdit* outputDir_ = nullptr;
  QCheckBox* autosave_ = nullptr;
  QLabel* outputWhere_ = nullptr;
  QPushButton* chooseFolder_ = nullptr;
  QPushButton* openFolder_ = nullptr;
  QLineEdit* wildcardDir_ = nullptr;

  // Logs tab.
  QLabel* workflowCount_ = nullptr;
  QVBoxLayout* workflowEntries_ = nullptr;
  std::vector<WorkflowLogEntry> shownWorkflowLog_;
  QLabel* jsonSize_ = nullptr;
  QPushButton* copyJson_ = nullptr;
  QPushButton* saveJson_ = nullptr;
  QPlainTextEdit* jsonPreview_ = nullptr;
  QLabel* diagnostic_ = nullptr;
  QLabel* libraryLog_ = nullptr;
  QLabel* detectionCounts_ = nullptr;
};

}  // namespace varnook::frontend
