#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "frontend/extraction/image_intake.h"

namespace varnook::frontend {


struct ImagePreview {
  QImage image;
};

// The preview is decoded no larger than this.
inline constexpr QSize kImagePreviewBox{960, 960};

// Reads the file's header for the pixel size and decodes a preview scaled
// into `box` (a huge picture is never decoded whole where the format can
// scale while decoding). Blocking: the intake runs it as a task.
ImageLoadOutcome loadImageFile(const std::string& path, QSize box = kImagePreviewBox);
// Writes `picture` as PNG to the path it is given (a pasted or dragged picture).
PictureWriter pictureWriter(const QImage& picture);
std::string pictureSizeText(const QImage& picture);

// The drop zone: takes file drops on itself (the window takes the rest),
// and opens the picker on Enter or Space when focused.
class DropZone : public QFrame {
  Q_OBJECT

 public:
  explicit DropZone(ImageIntake* intake, QWidget* parent = nullptr);

 signals:
  void activated();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ImageIntake* intake_;
};

// The image panel ("画像入力"): the drop zone with the preview, the file's
// name, pixel size and weight, the drag-and-drop diagnostics, and
// "画像を変更" / "削除".
class ImagePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ImagePanel(ImageIntake* intake, QWidget* parent = nullptr);

  DropZone* dropZone() const { return dropZone_; }
  QLabel* previewLabel() const { return preview_; }
  QPushButton* button(const QString& text) const;
  // "File", "Size" or "Weight"; empty without an image.
  QString infoValue(const QString& label) const;
  QLabel* diagnosticsLabel() const { return diagnostics_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void renderPreview();

  ImageIntake* intake_;
  DropZone* dropZone_;
  QWidget* emptyState_;
  QWidget* imageState_;
  QLabel* preview_;
  QLabel* loadingText_;
  QLabel* replaceHint_;
  QWidget* infoGrid_;
  QLabel* fileValue_;
  QLabel* sizeValue_;
  QLabel* weightValue_;
  QLabel* infoHint_;
  QToolButton* diagnosticsToggle_;
  QLabel* diagnostics_;
  QPushButton* remove_;
  // The preview is rescaled only when the image or the width changed.
  qint64 shownKey_ = 0;
  int shownWidth_ = 0;
};

}  // namespace varnook::frontend
