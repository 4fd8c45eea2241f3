// varnook-link: builds the core's bridge and executor, the front end's
// services and the window. The core reads nothing and connects nowhere here;
// the shell's start-up asks for what it needs.

#include <QApplication>
#include <QMetaObject>
#include <memory>

#include "base/app_identity.h"
#include "core/bridge/command_executor.h"
#include "core/platform/app_data_folder.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/services/core_client.h"
#include "frontend/services/message_box_dialog.h"
#include "frontend/shell/main_window.h"
#include "frontend/shell/shell_controller.h"

int main(int argc, char* argv[]) {
  using namespace varnook;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(kProductVersion));

  core::CommandContext context;
  // exit_app ends the event loop the same way closing the window does.
  context.requestExit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  auto executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));

  frontend::applyApplicationTheme();
  frontend::ShellServices services;
  services.core = std::make_shared<frontend::BridgeCoreClient>(executor);
  const auto appData = core::platform::systemAppDataLocator()->roamingAppDataFolder();
  services.store = frontend::openApplicationLocalStore(appData ? std::optional(*appData) : std::nullopt);
  services.clock = frontend::systemClock();
  services.random = frontend::systemRandom();
  services.timers = std::make_shared<frontend::QtTimers>();
  services.connectionTest = [core = services.core, clock = services.clock](const frontend::AppConfig& config) {
    return frontend::runConnectionTestTask(*core, *clock, config);
  };
  auto dialogs = std::make_shared<frontend::MessageBoxDialogs>(nullptr);
  services.dialogs = dialogs;

  frontend::ShellController controller(services);
  frontend::MainWindow window(&controller);
  dialogs->setParentWidget(&window);
  window.show();
  window.activateWindow();
  controller.startUp();
  return app.exec();
}
