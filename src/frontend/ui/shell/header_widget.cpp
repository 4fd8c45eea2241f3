/*
 * Lays out the bar above the workspace and passes its clicks on as signals, taking no action on
 * them itself. The library and model buttons start hidden; the window shows them and sets their
 * checked marks through the accessors. After construction, render() touches the connection status
 * alone.
 */
#include "frontend/ui/shell/header_widget.h"

#include <QHBoxLayout>
#include <QStyle>

#include "base/app_identity.h"

namespace varnook::frontend {

HeaderWidget::HeaderWidget(QWidget* parent) : QFrame(parent) {
  setObjectName("header");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 10, 20, 10);
  layout->setSpacing(14);

  menu_ = new QToolButton(this);
  menu_->setObjectName("menuButton");
  menu_->setText("☰");
  menu_->setAccessibleName("Menu");
  menu_->setToolTip("Menu");
  menu_->setCursor(Qt::PointingHandCursor);
  connect(menu_, &QToolButton::clicked, this, &HeaderWidget::menuClicked);
  layout->addWidget(menu_);

  auto* title = new QLabel(this);
  title->setObjectName("appTitle");
  title->setTextFormat(Qt::RichText);
  title->setText("<span style='font-weight:700'>Varnook</span><span style='color:#a99fd0'> + ComfyUI Link</span>");
  title->setAccessibleName(QString::fromUtf8(kProductName));
  layout->addWidget(title);
  layout->addStretch(1);

  library_ = new QPushButton("ライブラリ", this);
  library_->setObjectName("headerLibrary");
  // The checked mark tells that the library is open. A click flips it before libraryClicked goes
  // out, so the window sets it again from what is really on show.
  library_->setCheckable(true);
  library_->setCursor(Qt::PointingHandCursor);
  library_->setAccessibleName("画像ライブラリ");
  library_->setToolTip("画像ライブラリ（Ctrl+L）: 生成した画像をPromptや設定で探す");
  // Stays hidden until the window attaches a library view, so the button never leads nowhere.
  library_->hide();
  connect(library_, &QPushButton::clicked, this, &HeaderWidget::libraryClicked);
  layout->addWidget(library_);

  models_ = new QPushButton("モデル", this);
  models_->setObjectName("headerModels");
  models_->setCheckable(true);
  models_->setCursor(Qt::PointingHandCursor);
  models_->setAccessibleName("モデルブラウザ");
  models_->setToolTip("モデルブラウザ（Ctrl+M）: Checkpoint・LoRAをプレビューとトリガーワードで探す");
  models_->hide();
  connect(models_, &QPushButton::clicked, this, &HeaderWidget::modelsClicked);
  layout->addWidget(models_);

  status_ = new QLabel(this);
  status_->setObjectName("headerStatus");
  layout->addWidget(status_);
}

void HeaderWidget::render(const QString& statusText, const QString& statusKey, const QString& message) {
  status_->setText(statusText);
  status_->setToolTip(message);
  status_->setAccessibleDescription(message);
  status_->setProperty("status", statusKey);
  // A style sheet does not look at a dynamic property again when its value changes. Without this
  // pair the label would keep the look of the previous status key.
  status_->style()->unpolish(status_);
  status_->style()->polish(status_);
}

}  // namespace varnook::frontend
