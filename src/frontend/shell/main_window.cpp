/*
 * Builds a plain window with a centred title and a one-line notice, and gives the whole
 * application its style sheet and icon. The object names set here are what style sheet rules can
 * select the widgets by.
 */
#include "frontend/shell/main_window.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app_identity.h"

// The style sheet and icons live in a static library; make sure the linker
// keeps their registration.
static void initVarnookResources() { Q_INIT_RESOURCE(varnook); }

namespace varnook::frontend {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("main");
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowIcon(QIcon(":/varnook/icons/varnook.png"));
  resize(kMainWindowInitialSize);
  setMinimumSize(kMainWindowMinimumSize);
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  auto* layout = new QVBoxLayout(central);
  // This stretch and the one after the labels share the spare height, which keeps the text
  // vertically centred.
  layout->addStretch();
  auto* title = new QLabel(QString::fromUtf8(kProductName), central);
  title->setObjectName("placeholderTitle");
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* text = new QLabel(QStringLiteral("画面を準備しています…"), central);
  text->setObjectName("placeholderText");
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  layout->addStretch();
  setCentralWidget(central);
}

void applyApplicationTheme() {
  // Has to come before the first ":/varnook" path is opened, because resources in a static library
  // are not found until registered. Q_INIT_RESOURCE cannot be used inside a namespace, hence the
  // wrapper at file scope.
  initVarnookResources();
  QFile style(":/varnook/style/varnook.qss");
  if (style.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
  qApp->setWindowIcon(QIcon(":/varnook/icons/varnook.png"));
}

}  // namespace varnook::frontend
