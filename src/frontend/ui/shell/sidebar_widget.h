/*
 * Declares a sidebar that is driven from outside: the owner pushes state in through render() and
 * hears about clicks through the signals. The accessors hand out the inner widgets, which remain
 * owned by the sidebar.
 */
#pragma once

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <vector>

#include "frontend/generation/generation_mode.h"
#include "frontend/shell/shell_view_model.h"

namespace varnook::frontend {

// Status and controls at the window's left edge: the generation mode tabs,
// the ComfyUI connection card, the first-run guidance and the three buttons.
class SidebarWidget : public QFrame {
  Q_OBJECT

 public:
  explicit SidebarWidget(QWidget* parent = nullptr);

  void render(const SidebarTexts& texts, GenerationMode activeMode, bool collapsed);

  QPushButton* reconnectButton() const { return reconnect_; }
  QPushButton* reloadButton() const { return reload_; }
  QPushButton* exitButton() const { return exit_; }
  // Null when the mode has no tab.
  QPushButton* modeTab(GenerationMode mode) const;
  QLabel* statusLabel() const { return status_; }
  QLabel* mismatchLabel() const { return mismatch_; }
  QWidget* guidance() const { return guidance_; }
  // Reflects the last render() call, and is false before the first.
  bool isCollapsed() const { return collapsed_; }

 signals:
  void modeChosen(varnook::frontend::GenerationMode mode);
  void reconnectClicked();
  void reloadClicked();
  void exitClicked();

 private:
  // One button per generationModes() entry, in that order.
  std::vector<QPushButton*> modeTabs_;
  QGridLayout* tabsGrid_;
  QList<QFrame*> cards_;
  QLabel* modeLine_;
  QLabel* modeSummary_;
  QLabel* mismatch_;
  QLabel* dot_;
  QLabel* status_;
  QLabel* message_;
  QLabel* apiUrl_;
  QLabel* responseTime_;
  QWidget* guidance_;
  // Hidden as a group when collapsed; widgets with a further condition of their own are handled
  // separately in render().
  QList<QWidget*> expandedOnly_;
  QPushButton* reconnect_;
  QPushButton* reload_;
  QPushButton* exit_;
  bool collapsed_ = false;
};

}  // namespace varnook::frontend
