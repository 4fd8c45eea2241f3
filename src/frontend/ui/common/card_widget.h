#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnook::frontend {

// The rounded panel every column is built from: an optional eyebrow, a
// title, then the body.
class CardWidget : public QFrame {
  Q_OBJECT

 public:
  explicit CardWidget(const QString& title, const QString& eyebrow = {}, QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }
  QLabel* titleLabel() const { return title_; }
  // A button or badge at the right end of the title's row.
  void addHeaderWidget(QWidget* widget);

 private:
  QLabel* title_;
  QHBoxLayout* header_;
  QVBoxLayout* body_;
};

// A clearly titled card that marks where a panel still to come will sit.
CardWidget* makePlaceholderCard(const QString& title, const QString& note, QWidget* parent = nullptr);

}  // namespace varnook::frontend
