/*
 * Builds the panel as nested layouts: an optional eyebrow, a title row and a body stacked in one
 * column. Callers fill the body through body() and append to the title row with addHeaderWidget,
 * as the placeholder card does with its note.
 */
#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

CardWidget::CardWidget(const QString& title, const QString& eyebrow, QWidget* parent) : QFrame(parent) {
  setObjectName("card");
  setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 16);
  layout->setSpacing(8);
  if (!eyebrow.isEmpty()) {
    auto* eb = new QLabel(eyebrow, this);
    eb->setObjectName("eyebrow");
    layout->addWidget(eb);
  }
  title_ = new QLabel(title, this);
  title_->setObjectName("cardTitle");
  title_->setWordWrap(true);
  header_ = new QHBoxLayout();
  header_->setSpacing(8);
  // Stretch 1 gives the title the spare width, which pushes widgets added later with stretch 0 to
  // the right end.
  header_->addWidget(title_, 1);
  layout->addLayout(header_);
  body_ = new QVBoxLayout();
  body_->setSpacing(8);
  layout->addLayout(body_);
  setAccessibleName(title);
}

void CardWidget::addHeaderWidget(QWidget* widget) { header_->addWidget(widget, 0, Qt::AlignVCenter); }

CardWidget* makePlaceholderCard(const QString& title, const QString& note, QWidget* parent) {
  auto* card = new CardWidget(title, {}, parent);
  card->setProperty("placeholder", true);
  auto* label = new QLabel(note, card);
  label->setObjectName("muted");
  label->setWordWrap(true);
  card->body()->addWidget(label);
  return card;
}

}  // namespace varnook::frontend
