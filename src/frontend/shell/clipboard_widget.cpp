#include "frontend/shell/clipboard_widget.h"

#include <QClipboard>
#include <QGuiApplication>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

bool copyToClipboard(const std::string& text) {
  if (text.empty()) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  const QString value = text::toQString(text);
  clipboard->setText(value);
  // A clipboard that refused the text reads back something else.
  return clipboard->text() == value;
}

}  // namespace varnook::frontend
