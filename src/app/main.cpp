// varnook-link: the application session and the event loop. The core reads
// nothing and connects nowhere at start; the shell's start-up asks for what
// it needs.

#include <QApplication>

#include "app/application_session.h"
#include "app/memory_tuning.h"
#include "base/app_identity.h"

int main(int argc, char* argv[]) {
  varnook::app::tuneAllocatorForImages();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(varnook::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(varnook::kProductVersion));

  varnook::app::ApplicationSession session;
  session.start();
  const int status = app.exec();
  session.close();
  return status;
}
