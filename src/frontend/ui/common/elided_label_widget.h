#pragma once

#include <QLabel>
#include <QString>

namespace varnook::frontend {

// One line of text that never widens its column: cut to the width it is
// given with "…", the whole text in the tooltip (and in fullText()).
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const char* objectName, QWidget* parent = nullptr,
                       Qt::TextElideMode mode = Qt::ElideRight);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
  Qt::TextElideMode mode_;
};

}  // namespace varnook::frontend
