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
#include <vector>

#include "frontend/common/notices.h"
#include "frontend/install/install_detection.h"

namespace varnook::frontend {

class ShellController;
class ModelLibraryPanel;

// The tabbed "ComfyUI設定" card of the settings column: connection, paths
// (with the output folder), the model library, the Workflow page and the
// logs. It shows the shell's state and hands every edit and button to the
// shell; it keeps nothing of its own.
class SettingsPanel : public QFrame {
  Q_OBJECT

 public:
  explicit SettingsPanel(ShellController* controller, QWidget* parent = nullptr);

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

  ShellController* controller_;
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
