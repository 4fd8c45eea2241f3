/*
 * Builds the main window around the shell controller and keeps its widgets in step with it: state
 * changes arrive as signals and are drawn by render(), while clicks and edits go directly to the
 * controllers. File drags and pasted images from anywhere in the window are routed to the image
 * intake. The library and the model browser take the workspace's place in turn, and the width
 * decides the columns and where the sidebar sits. The columns must be built before the first
 * render(), which writes into their widgets. The theme function at the end sets up the whole
 * application, not one window.
 */
#include "frontend/ui/shell/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QBoxLayout>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "base/app_identity.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/image_intake.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/shell/shell_view_model.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/scroll_wheel_widget.h"
#include "frontend/ui/extraction/extraction_panel.h"
#include "frontend/ui/extraction/image_panel.h"
#include "frontend/ui/generation/current_model_card.h"
#include "frontend/ui/generation/generate_bar_widget.h"
#include "frontend/ui/generation/generation_panel.h"
#include "frontend/ui/generation/output_panel.h"
#include "frontend/ui/generation/preset_card.h"
#include "frontend/ui/generation/prompt_addons_card.h"
#include "frontend/ui/generation/prompt_list_card.h"
#include "frontend/ui/generation/restore_card.h"
#include "frontend/ui/generation/wildcard_preview_line.h"
#include "frontend/ui/shell/header_widget.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/settings_wiring.h"
#include "frontend/ui/shell/sidebar_widget.h"
#include "frontend/ui/shell/toast_stack_widget.h"
#include "frontend/ui/shell/workspace_view.h"

// The style sheet and icons live in a static library; make sure the linker
// keeps their registration.
static void initVarnookResources() { Q_INIT_RESOURCE(varnook); }

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

MainWindow::MainWindow(ShellController* controller, QWidget* parent) : QMainWindow(parent), controller_(controller) {
  setObjectName("main");
  setWindowTitle(QString::fromUtf8(kProductName));
  setWindowIcon(QIcon(":/varnook/icons/varnook.png"));
  resize(kMainWindowInitialSize);
  setMinimumSize(kMainWindowMinimumSize);
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  rootLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, central);
  rootLayout_->setContentsMargins(0, 0, 0, 0);
  rootLayout_->setSpacing(0);

  sidebar_ = new SidebarWidget(central);
  rootLayout_->addWidget(sidebar_);

  auto* main = new QWidget(central);
  main->setObjectName("mainArea");
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  header_ = new HeaderWidget(main);
  workspace_ = new WorkspaceView(main);
  mainLayout->addWidget(header_);
  mainLayout->addWidget(workspace_, 1);
  rootLayout_->addWidget(main, 1);
  setCentralWidget(central);

  // Belongs to no layout, so it floats above the sidebar and the main area; applyWidth() has it
  // placed anew whenever the window's width is applied.
  toasts_ = new ToastStackWidget(central);
  buildColumns();

  connect(controller_, &ShellController::stateChanged, this, &MainWindow::render);
  connect(&controller_->notices(), &NoticesController::toastsChanged, this,
          [this] { toasts_->render(controller_->notices().toasts()); });
  connect(controller_, &ShellController::closeWindowRequested, this, &QWidget::close);
  connect(header_, &HeaderWidget::menuClicked, controller_, &ShellController::toggleSidebar);
  connect(sidebar_, &SidebarWidget::modeChosen, &controller_->mode(), &ModeController::choose);
  connect(sidebar_, &SidebarWidget::reloadClicked, controller_, &ShellController::reload);
  connect(sidebar_, &SidebarWidget::exitClicked, controller_, &ShellController::requestExit);
  connect(sidebar_, &SidebarWidget::reconnectClicked, &controller_->config(), &ConfigController::runConnectionTest);

  // Images come in from anywhere on the window: file drags are taken before
  // any child (a prompt field would otherwise paste the file's address).
  qApp->installEventFilter(this);
  // Announced after the filter is installed, since only from then on do drags over the window
  // reach the intake.
  controller_->intake().windowListenerReady(true);
  auto* open = new QShortcut(QKeySequence::Open, this);
  connect(open, &QShortcut::activated, &controller_->intake(), &ImageIntake::pickFile);
  // Text fields keep their own paste; elsewhere Ctrl+V brings in an image.
  auto* paste = new QShortcut(QKeySequence::Paste, this);
  connect(paste, &QShortcut::activated, this, &MainWindow::pasteImage);
  // Nothing has signalled yet, so the first drawing is done by hand. applyWidth() then draws a
  // second time only if the sidebar has to move above the main area.
  render();
  applyWidth(width());
}

// Fills the three columns from top to bottom in the order the widgets are added. The panels are
// made without a parent and get one from the column's layout.
void MainWindow::buildColumns() {
  QVBoxLayout* image = workspace_->column(WorkspaceView::ImageColumn);
  imagePanel_ = new ImagePanel(&controller_->intake());
  image->addWidget(imagePanel_);
  restoreCard_ = new RestoreCard(&controller_->history());
  image->addWidget(restoreCard_);
  extractionPanel_ = new ExtractionPanel(&controller_->extraction(), &controller_->visionSetup());
  image->addWidget(extractionPanel_);
  outputPanel_ = new OutputPanel({&controller_->generation(), &controller_->history(), &controller_->paths(),
                                  &controller_->notices(), controller_->services().tasks,
                                  controller_->services().clipboard});
  image->addWidget(outputPanel_);

  QVBoxLayout* prompt = workspace_->column(WorkspaceView::PromptColumn);
  // Takes the member pointer by reference, so that one helper makes both cards and fills positive_
  // or negative_ on the way.
  auto makePromptCard = [this](const QString& title, QPlainTextEdit*& edit) {
    auto* card = new CardWidget(title, "Prompt");
    edit = new QPlainTextEdit(card);
    edit->setObjectName("promptEdit");
    edit->setAccessibleName(title);
    edit->setMinimumHeight(150);
    card->body()->addWidget(edit);
    // Either field sends both texts, so both edits must exist before any text is set. That holds
    // because the first text is written by render(), after the columns are built.
    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
      controller_->prompts().setPrompts(fromQString(positive_->toPlainText()), fromQString(negative_->toPlainText()));
    });
    return card;
  };
  CardWidget* positiveCard = makePromptCard("Positive Prompt", positive_);
  wildcardPreview_ = new WildcardPreviewLine(controller_->services().tasks, controller_->services().timers, positiveCard);
  positiveCard->body()->addWidget(wildcardPreview_);
  prompt->addWidget(positiveCard);
  prompt->addWidget(makePromptCard("Negative Prompt", negative_));
  addons_ = new PromptAddonsCard(&controller_->prompts());
  prompt->addWidget(addons_);
  currentModel_ = new CurrentModelCard(&controller_->config(), &controller_->prompts());
  prompt->addWidget(currentModel_);
  // Generate stays in reach below the prompts, whatever the settings column shows.
  generateBar_ = new GenerateBarWidget(&controller_->generation());
  workspace_->setColumnFooter(WorkspaceView::PromptColumn, generateBar_);

  settings_ = new SettingsPanel(settingsPanelAreas(*controller_), settingsPanelShell(*controller_));
  workspace_->column(WorkspaceView::SettingsColumn)->addWidget(settings_);
  // The Workflow tab: the generation panel with the preset card below it.
  auto* workflow = new QWidget;
  auto* workflowLayout = new QVBoxLayout(workflow);
  workflowLayout->setContentsMargins(0, 0, 0, 0);
  generationPanel_ = new GenerationPanel(&controller_->generation());
  workflowLayout->addWidget(generationPanel_);
  promptListCard_ = new PromptListCard(&controller_->generation(), controller_->services().tasks,
                                       controller_->services().dialogs);
  workflowLayout->addWidget(promptListCard_);
  presetCard_ = new PresetCard(&controller_->presets());
  workflowLayout->addWidget(presetCard_);
  settings_->setWorkflowPage(workflow);
}

// Returning true keeps an event from the widget it was meant for, and false lets it go on. The
// filter sits on the application and so sees the events of every object, which is why anything but
// a drag is passed on first.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave && type != QEvent::Drop) {
    return QMainWindow::eventFilter(watched, event);
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  // Objects that are not widgets, and widgets of other windows such as dialogs, keep their own
  // drags.
  if (!widget || widget->window() != this) return false;
  // The drop zone takes its own drops.
  QWidget* zone = imagePanel_ ? imagePanel_->dropZone() : nullptr;
  if (zone && (widget == zone || zone->isAncestorOf(widget))) return false;
  ImageIntake& intake = controller_->intake();
  if (type == QEvent::DragLeave) {
    // Moving between two widgets of the window also leaves one of them: only
    // a leave that no enter follows at once has left the window.
    const int token = ++dragLeaveToken_;
    // The wait of one event loop turn lets an enter cancel the leave. Say leaving one widget makes
    // the token 5: if the next widget's enter raises it to 6, the timer finds 5 outdated and does
    // nothing. If no enter comes, the token is still 5 and the leave is reported.
    QTimer::singleShot(0, this, [this, token] {
      // The flag is set only by drags that carry files, so a text drag that leaves the window
      // reports nothing.
      if (token != dragLeaveToken_ || !windowDragActive_) return;
      windowDragActive_ = false;
      controller_->intake().nativeEvent("window", "leave", {});
    });
    return false;
  }
  // Enter and move events derive from QDropEvent, so the cast holds for the three types that get
  // this far. A leave event does not, and has been dealt with above.
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* mime = drop->mimeData();
  std::vector<std::string> paths;
  if (mime) {
    for (const QUrl& url : mime->urls()) {
      // Web addresses are skipped; only files on this machine have a path to hand over.
      if (url.isLocalFile()) paths.push_back(fromQString(url.toLocalFile()));
    }
  }
  // Other drags (text between the prompt fields) go where they were going.
  if (paths.empty()) return false;
  // The prompt list card takes the list files dropped on it; an image
  // dropped there is the window's like anywhere else.
  if (promptListCard_ && (widget == promptListCard_ || promptListCard_->isAncestorOf(widget)) &&
      std::any_of(paths.begin(), paths.end(), looksLikePromptListFile))
    return false;
  // Qt goes on sending moves and the drop only where the drag was accepted, so enter and move are
  // accepted here too.
  drop->acceptProposedAction();
  // Outdates a leave still waiting on its timer.
  ++dragLeaveToken_;
  if (type == QEvent::Drop) {
    // Cleared before the intake is told, so the next drag starts with an "enter" again.
    windowDragActive_ = false;
    intake.nativeEvent("window", "drop", paths);
  } else if (type == QEvent::DragEnter && !windowDragActive_) {
    windowDragActive_ = true;
    intake.nativeEvent("window", "enter", paths);
  } else {
    // An enter while a drag is already active is just a step to another widget: going from one
    // field to the next gives the intake "enter" and then "over", not two enters.
    windowDragActive_ = true;
    intake.nativeEvent("window", "over", paths);
  }
  return true;
}

// Gathers what the clipboard offers as files, text and picture, and leaves the choice between them
// to the intake.
void MainWindow::pasteImage() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (!mime) return;
  std::vector<std::string> paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(fromQString(url.toLocalFile()));
  }
  const QImage picture = mime->hasImage() ? qvariant_cast<QImage>(mime->imageData()) : QImage();
  // The text is passed only when there are no files, because for copied files it often just
  // repeats their addresses. Without a picture the writer is left empty.
  controller_->intake().paste(paths, paths.empty() ? fromQString(mime->text()) : std::string(),
                              picture.isNull() ? PictureWriter() : pictureWriter(picture), pictureSizeText(picture));
}

void MainWindow::attachLibrary(QWidget* view) {
  // The first view stays; a later or null one is ignored, which also keeps the signal and the
  // shortcut from being connected twice.
  if (library_ || !view) return;
  library_ = view;
  // The workspace's parent is the main area, whose layout is a vertical box. The view becomes its
  // child there and gets the same stretch as the workspace, so it fills the same room under the
  // header.
  static_cast<QBoxLayout*>(workspace_->parentWidget()->layout())->addWidget(view, 1);
  view->hide();
  header_->libraryButton()->show();
  connect(header_, &HeaderWidget::libraryClicked, this, [this] { showLibrary(!libraryShown()); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  // Works from the application's other windows too, not just while this one is active.
  shortcut->setContext(Qt::ApplicationShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { showLibrary(!libraryShown()); });
}

void MainWindow::showLibrary(bool shown) {
  if (library_) showInPlaceOfWorkspace(library_, shown);
}

// Follows the same steps as attachLibrary(), with its own button and shortcut.
void MainWindow::attachModelBrowser(QWidget* view) {
  if (models_ || !view) return;
  models_ = view;
  static_cast<QBoxLayout*>(workspace_->parentWidget()->layout())->addWidget(view, 1);
  view->hide();
  header_->modelsButton()->show();
  connect(header_, &HeaderWidget::modelsClicked, this, [this] { showModelBrowser(!modelBrowserShown()); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
  shortcut->setContext(Qt::ApplicationShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] { showModelBrowser(!modelBrowserShown()); });
}

void MainWindow::showModelBrowser(bool shown) {
  if (models_) showInPlaceOfWorkspace(models_, shown);
}

// isHidden() tells whether the view itself was hidden. isVisible() would also be false while the
// whole window is not yet on screen.
bool MainWindow::modelBrowserShown() const { return models_ && !models_->isHidden(); }

// Keeps one of workspace, library and model browser on show. With the library open, asking for the
// browser hides the library, leaves the workspace hidden and moves the checked mark. Passing false
// brings the workspace back whichever view was open.
void MainWindow::showInPlaceOfWorkspace(QWidget* view, bool shown) {
  for (QWidget* other : {library_, models_}) {
    if (other && other != view) other->hide();
  }
  workspace_->setVisible(!shown);
  view->setVisible(shown);
  // Read from the views because a click has already flipped the button by itself. setChecked()
  // does not emit clicked, so this cannot start another switch.
  header_->libraryButton()->setChecked(library_ && !library_->isHidden());
  header_->modelsButton()->setChecked(models_ && !models_->isHidden());
}

bool MainWindow::libraryShown() const { return library_ && !library_->isHidden(); }

// Draws the whole state anew on each change, so it has to be cheap to repeat and must not send
// anything back to the controllers.
void MainWindow::render() {
  const ShellState& s = controller_->state();
  const SidebarTexts texts = sidebarTexts(controller_->config().document(), controller_->mode().mode());
  // Collapsing applies only to a sidebar at the side; above the main area it is drawn in full.
  sidebar_->render(texts, controller_->mode().mode(), s.sidebarCollapsed && !sidebarAbove_);
  if (sidebarAbove_) {
    // Lifts the width limits after the sidebar has drawn itself, so that it can span the window.
    sidebar_->setMinimumWidth(0);
    sidebar_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  header_->render(toQString(texts.headerStatus), toQString(texts.statusKey), toQString(texts.message));
  wildcardPreview_->setPrompt(controller_->prompts().positive(), controller_->paths().wildcardFolder());
  // Keep the caret where it is unless the text really changed.
  const PromptController& prompts = controller_->prompts();
  for (auto [edit, value] : {std::pair{positive_, &prompts.positive()}, std::pair{negative_, &prompts.negative()}}) {
    if (fromQString(edit->toPlainText()) != *value) {
      // Without the block, setting one field would send both back while the other is still old.
      // With "x" and "y" on screen and "a" and "b" arriving, writing "a" would store "a" and "y",
      // and "b" would be lost.
      const QSignalBlocker block(edit);
      edit->setPlainText(toQString(*value));
    }
  }
}

void MainWindow::applyWidth(int width) {
  workspace_->setColumnCount(workspaceColumnsForWidth(width));
  const bool above = sidebarAboveForWidth(width);
  // The direction changes, and the window is drawn again, only when the width crosses the limit.
  // The flag is set first because render() reads it.
  if (above != sidebarAbove_) {
    sidebarAbove_ = above;
    rootLayout_->setDirection(above ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    render();
  }
  toasts_->reposition();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // What still runs is asked about first; a close that waits comes back
  // through closeWindowRequested.
  if (controller_->approveClose()) {
    event->accept();
  } else {
    // The window stays open. closeWindowRequested later calls close(), which runs this handler
    // again, and approveClose() has to agree then for the window to go.
    event->ignore();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Calls for new columns and sidebar placement on every resize; applyWidth() itself avoids
  // needless redrawing.
  applyWidth(event->size().width());
}

// Needs the application object to exist. The resources are registered first, as the style sheet
// and the icon are read from them.
void applyApplicationTheme() {
  initVarnookResources();
  QFile style(":/varnook/style/varnook.qss");
  // If the style sheet cannot be opened, the application goes on with its present look.
  if (style.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
  qApp->setWindowIcon(QIcon(":/varnook/icons/varnook.png"));
  installScrollWheelRule(*qApp);
  // Generated pictures can be far larger than Qt's default decoding limit
  // (256 MB, about 64 megapixels); previews decode on the task runner, so a
  // 100-megapixel file only costs time there.
  QImageReader::setAllocationLimit(1024);
  // Japanese texts need a CJK face; prefer Noto Sans CJK JP where installed.
  QFont font = qApp->font();
  const QStringList families = QFontDatabase::families();
  // The order is the preference, and the first installed family wins: with both "Yu Gothic UI" and
  // "Meiryo UI" present, the former is taken. If none is installed, the application's own family
  // stays and just the size below is set.
  for (const char* candidate : {"Noto Sans CJK JP", "Yu Gothic UI", "Meiryo UI", "Noto Sans JP"}) {
    if (families.contains(QString::fromUtf8(candidate))) {
      font.setFamilies({QString::fromUtf8(candidate)});
      break;
    }
  }
  font.setPointSizeF(10);
  qApp->setFont(font);
}

}  // namespace varnook::frontend
