// varnook-link: builds the core's bridge and executor, then opens the window.
// Nothing is read and no connection is made here; the front end asks for
// what it needs once it runs.

#include <QApplication>
#include <QMetaObject>
#include <memory>

#include "core/app_identity.h"
#include "core/bridge/command_executor.h"
#include "frontend/shared/core_client.h"
#include "frontend/shell/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(varnook::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(varnook::kProductVersion));
  QApplication::setOrganizationDomain("varnook.com");

  varnook::core::CommandContext context;
  // exit_app ends the event loop the same way closing the window does.
  context.requestExit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  auto executor = std::make_shared<varnook::core::CommandExecutor>(varnook::core::CommandBridge(std::move(context)));
  [[maybe_unused]] auto core = std::make_shared<varnook::frontend::BridgeCoreClient>(executor);

  varnook::frontend::applyApplicationTheme();
  varnook::frontend::MainWindow window;
  window.show();
  window.activateWindow();
  const int code = app.exec();
  return code;
}
