/*
 * Shows modal Qt dialogs and converts between the application's strings and Qt's in both
 * directions. Each call blocks until the user answers, and a dismissed file dialog comes back as
 * an empty optional.
 */
#include "frontend/ui/common/message_box_dialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "base/app_identity.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {
// Qt's static file dialogs return an empty string on cancel; this turns it into nullopt.
std::optional<std::string> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return fromQString(path);
}
}  // namespace

bool MessageBoxDialogs::confirm(const std::string& question) {
  // Cancel is the default button, so pressing Enter straight away does not confirm.
  const auto answer = QMessageBox::question(parent_, QString::fromUtf8(kProductName), toQString(question),
                                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  return answer == QMessageBox::Ok;
}

// Returns the index of the clicked answer, so the order of the answers matters: the first is the
// default button and the last the escape button. A single answer is both, with the reject role.
std::optional<int> MessageBoxDialogs::choose(const std::string& question, const std::vector<std::string>& answers) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kProductName), toQString(question), QMessageBox::NoButton,
                  parent_);
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The last answer is the one that changes nothing (Esc and the close box).
    const bool last = i + 1 == answers.size();
    QPushButton* button =
        box.addButton(toQString(answers[i]), last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (i == 0) box.setDefaultButton(button);
    if (last) box.setEscapeButton(button);
    buttons.push_back(button);
  }
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  // Reached when no listed button was clicked, as with an empty list of answers.
  return std::nullopt;
}

std::optional<std::string> MessageBoxDialogs::chooseFolder(const std::string& title, const std::string& initialFolder) {
  return chosen(QFileDialog::getExistingDirectory(parent_, toQString(title), toQString(initialFolder)));
}

std::optional<std::string> MessageBoxDialogs::chooseOpenFile(const std::string& title, const std::string& filter) {
  return chosen(QFileDialog::getOpenFileName(parent_, toQString(title), QString(), toQString(filter)));
}

std::optional<std::string> MessageBoxDialogs::chooseSaveFile(const std::string& title, const std::string& suggestedName,
                                                             const std::string& filter) {
  return chosen(QFileDialog::getSaveFileName(parent_, toQString(title), toQString(suggestedName), toQString(filter)));
}

}  // namespace varnook::frontend
