#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace varnook::testing {

// A picture of a window for the screenshots. Offscreen it is the window's own
// rendering (QWidget::grab). With VARNOOK_SCREENSHOT_FROM_SCREEN set and a
// real display (scripts/screenshot --xvfb), it is what the display server
// shows in the window's area once the window has painted: a part the window
// failed to repaint shows up as it really is.
inline QPixmap windowShot(QWidget* window) {
  if (qEnvironmentVariableIsEmpty("VARNOOK_SCREENSHOT_FROM_SCREEN") || QGuiApplication::platformName() != "xcb") {
    return window->grab();
  }
  window->raise();
  window->activateWindow();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QScreen* screen = window->screen();
  return screen ? screen->grabWindow(window->winId()) : window->grab();
}

// Writes `window`'s picture as `name` into VARNOOK_SCREENSHOT_DIR when that
// names a folder (scripts/screenshot sets it); gives the picture either way.
inline QPixmap saveScreenshot(QWidget* window, const QString& name) {
  const QPixmap shot = windowShot(window);
  const QByteArray out = qgetenv("VARNOOK_SCREENSHOT_DIR");
  if (!out.isEmpty()) {
    QDir().mkpath(QString::fromUtf8(out));
    shot.save(QString::fromUtf8(out) + "/" + name);
  }
  return shot;
}

}  // namespace varnook::testing
