/*
 * Puts text on the desktop clipboard and reads it back, so true means the clipboard returned
 * exactly the text that was set.
 */
#include "app/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "base/text/unicode_text.h"

namespace varnook::app {

bool SystemClipboard::copy(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (text.empty() || clipboard == nullptr) return false;
  const QString value = text::toQString(text);
  clipboard->setText(value);
  return clipboard->text() == value;
}

}  // namespace varnook::app
