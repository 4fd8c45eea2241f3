#include "app/application_session.h"

#include <QApplication>
#include <QMetaObject>
#include <QStandardPaths>

#include "app/system_clipboard.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "core/platform/app_data_folder.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/config/wildcard_folder.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/library/library_index.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/services/core_client.h"
#include "frontend/services/write_behind_store.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/common/message_box_dialog.h"
#include "frontend/ui/shell/library_wiring.h"
#include "frontend/ui/shell/model_browser_wiring.h"
#include "frontend/ui/shell/main_window.h"

namespace varnook::app {

struct ApplicationSession::Parts {
  std::shared_ptr<core::CommandExecutor> executor;
  std::shared_ptr<frontend::TaskRunner> tasks;
  std::shared_ptr<frontend::WriteBehindLocalStore> store;
  std::unique_ptr<frontend::ShellController> controller;
  std::unique_ptr<frontend::MainWindow> window;
};

ApplicationSession::ApplicationSession() : parts_(std::make_unique<Parts>()) {
  core::CommandContext context;
  // exit_app ends the event loop the same way closing the window does.
  context.requestExit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  parts_->executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));

  frontend::applyApplicationTheme();
  frontend::ShellServices services;
  services.core = std::make_shared<frontend::BridgeCoreClient>(parts_->executor);
  const auto appData = core::platform::systemAppDataLocator()->roamingAppDataFolder();
  // One connection for both: the settings and the history never lock each
  // other out.
  frontend::ApplicationStores stores =
      frontend::openApplicationStores(appData ? std::optional(*appData) : std::nullopt);
  // Settings are saved on every edit; the file is written off the UI thread.
  parts_->store = std::make_shared<frontend::WriteBehindLocalStore>(std::move(stores.store));
  services.store = parts_->store;
  services.history = std::move(stores.history);
  services.clock = frontend::systemClock();
  services.random = frontend::systemRandom();
  services.timers = std::make_shared<frontend::QtTimers>();
  // One listener for the whole run of the application, with an id of its own
  // so that a second copy of the program does not take its messages.
  core::ProgressListener::Options progress;
  progress.clientId = frontend::newProgressClientId(*services.random);
  services.progress = std::make_shared<core::ListenerProgressFeed>(progress);
  parts_->tasks = std::make_shared<frontend::TaskRunner>();
  services.tasks = parts_->tasks;
  services.connectionTest = [core = services.core, clock = services.clock](const frontend::AppConfig& config) {
    return frontend::runConnectionTestTask(*core, *clock, config);
  };
  auto dialogs = std::make_shared<frontend::MessageBoxDialogs>(nullptr);
  services.dialogs = dialogs;
  services.defaultWildcardFolder = frontend::defaultWildcardFolder(appData ? std::optional(*appData) : std::nullopt);
  services.clipboard = std::make_shared<app::SystemClipboard>();

  parts_->controller = std::make_unique<frontend::ShellController>(services);
  parts_->window = std::make_unique<frontend::MainWindow>(parts_->controller.get());
  // The image library: an index file of its own, thumbnails in the cache folder.
  frontend::LibraryWiring library;
  library.indexFile = frontend::libraryIndexFile(appData ? std::optional(*appData) : std::nullopt);
  library.thumbnailFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/library-thumbnails";
  frontend::wireLibrary(*parts_->window, *parts_->controller, library);
  // The model browser over the model catalogue, an index file of its own
  // opened at the browser's first call (on the task runner).
  frontend::ModelBrowserWiring models;
  models.catalog = frontend::openModelCatalogWhenUsed(
      frontend::modelCatalogFile(appData ? std::optional(*appData) : std::nullopt));
  models.thumbnailFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/model-previews";
  frontend::wireModelBrowser(*parts_->window, *parts_->controller, models);
  frontend::ShellController* controller = parts_->controller.get();
  parts_->store->setWriter([tasks = std::weak_ptr(parts_->tasks), store = std::weak_ptr(parts_->store), controller] {
    const auto runner = tasks.lock();
    if (!runner) return false;
    const frontend::TaskHandle started = runner->run<std::string>(
        controller,
        [store](frontend::TaskControl&) {
          const auto target = store.lock();
          if (!target) return std::string();
          const Status written = target->writePending();
          return written ? std::string() : written.error();
        },
        [controller](const frontend::TaskResult<std::string>& result) {
          const std::string why = result.ok() ? *result.value : result.error;
          if (!why.empty()) controller->notices().appendDiagnosticLog("設定の自動保存に失敗しました: " + why);
        });
    return !started.stopRequested();
  });
  dialogs->setParentWidget(parts_->window.get());
}

ApplicationSession::~ApplicationSession() {
  close();
  parts_->window.reset();
  parts_->controller.reset();
}

void ApplicationSession::start() {
  parts_->window->show();
  parts_->window->activateWindow();
  parts_->controller->startUp();
}

void ApplicationSession::close() {
  parts_->executor->shutdown();
  parts_->tasks->shutdown();
  // What the settings writer had not reached yet, now that it cannot run.
  (void)parts_->store->flush();
}

frontend::MainWindow& ApplicationSession::window() { return *parts_->window; }

}  // namespace varnook::app
