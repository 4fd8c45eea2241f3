/*
 * Implements the Dialogs interface with Qt windows opened over one parent widget. The parent is
 * given at construction and can be exchanged later through setParentWidget; each dialog uses the
 * one set when it opens.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include "frontend/services/dialogs.h"

namespace varnook::frontend {

// Dialogs of the running application: Qt's message boxes and file dialogs.
class MessageBoxDialogs final : public Dialogs {
 public:
  explicit MessageBoxDialogs(QWidget* parent) : parent_(parent) {}
  void setParentWidget(QWidget* parent) { parent_ = parent; }

  bool confirm(const std::string& question) override;
  std::optional<int> choose(const std::string& question, const std::vector<std::string>& answers) override;
  std::optional<std::string> chooseFolder(const std::string& title, const std::string& initialFolder) override;
  std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
  std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggestedName,
                                            const std::string& filter) override;

 private:
  // Not owned. QPointer turns null when the widget is destroyed, so later dialogs open without a
  // parent instead of using a dangling pointer.
  QPointer<QWidget> parent_;
};

}  // namespace varnook::frontend
