/*
 * Feeds dropped pictures and file choices to the image intake and draws the state the intake
 * reports back. The panel gives the intake its loader, connects to stateChanged and then renders
 * once; from there each change runs render(), which reads the intake and ends in renderPreview()
 * and the diagnostics. The drop zone loads nothing itself: it turns Qt events into intake calls or
 * into its activated signal, which the panel ties to the file picker. loadImageFile() touches no
 * widget, so it can run as a background task.
 */
#include "frontend/ui/extraction/image_panel.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/image_intake.h"
#include "frontend/services/image_limits.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {
namespace {

using text::fromQString;
using text::toQString;

// In logical pixels; renderPreview() multiplies it by the device pixel ratio before scaling.
constexpr int kPreviewMaxHeight = 340;

// The files of a drop as the drop zone offers them: a name without a known
// ending gets its media type from the first bytes.
std::vector<OfferedFile> offeredFiles(const QMimeData* mime) {
  std::vector<OfferedFile> files;
  if (!mime) return files;
  const QMimeDatabase types;
  for (const QUrl& url : mime->urls()) {
    // A web link has no local path to read, so it is left out; a drop of nothing but such links
    // gives an empty list.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    OfferedFile file;
    file.path = fromQString(path);
    file.name = fromQString(info.fileName());
    file.mediaType = imageMediaTypeForName(file.name);
    // Reading the content is the slower way, so it is used only when the name tells nothing. A
    // folder fails isFile() and keeps whatever the name gave, usually an empty type.
    if (file.mediaType.empty() && info.isFile()) {
      file.mediaType = fromQString(types.mimeTypeForFile(info, QMimeDatabase::MatchContent).name());
    }
    file.sizeBytes = info.size();
    file.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    files.push_back(std::move(file));
  }
  return files;
}

// Picture data without a URL counts too, because dropEvent() can hand it on through a writer. URLs
// are not checked for being local here; offeredFiles() sorts that out after the drop.
bool carriesFiles(const QMimeData* mime) { return mime && (mime->hasUrls() || mime->hasImage()); }

QPushButton* makeButton(const QString& text, const char* objectName, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setAccessibleName(text);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

PictureWriter pictureWriter(const QImage& picture) {
  // The picture is captured by value, which is cheap because QImage shares its pixels. The writer
  // can therefore run after the drag's data is gone. It returns false when saving fails.
  return [picture](const std::string& path) { return picture.save(toQString(path), "PNG"); };
}

std::string pictureSizeText(const QImage& picture) {
  return std::to_string(picture.width()) + " x " + std::to_string(picture.height());
}

// Each failure returns early with an error text and no image. readFailed is set only when the path
// is missing, not a file or not readable, not when the picture is too large or cannot be decoded.
ImageLoadOutcome loadImageFile(const std::string& path, QSize box) {
  ImageLoadOutcome outcome;
  const QString qpath = toQString(path);
  const QFileInfo info(qpath);
  const std::string name(text::lastPathSegment(path));
  if (!info.exists() || !info.isFile() || !info.isReadable()) {
    outcome.readFailed = true;
    outcome.error = "画像ファイルを読み込めませんでした: " + name;
    return outcome;
  }
  QImageReader reader(qpath);
  // Applies the orientation stored in the file during read(). size() still reports the stored,
  // unturned size, which is why the turn is worked out separately below.
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  // Checked from the header size before read(), so a picture over the limit costs no decoding
  // memory. A format that cannot tell its size gives an invalid QSize and skips both this check
  // and the scaling.
  if (stored.isValid() && !withinDecodeLimit(stored.width(), stored.height())) {
    outcome.error = "画像が大きすぎるため表示できません（128メガピクセルまで）: " + name;
    return outcome;
  }
  if (stored.isValid() && (stored.width() > box.width() || stored.height() > box.height())) {
    // A 4000 x 3000 picture in the 960 x 960 box is decoded at 960 x 720. Smaller pictures are not
    // enlarged, because the condition above asks for at least one side to exceed the box.
    reader.setScaledSize(stored.scaled(box, Qt::KeepAspectRatio));
  }
  // The 90 degree bit is also part of the 270 degree value and of the mirrored quarter turns, so
  // this is true for each orientation that swaps width and height.
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  QImage preview = reader.read();
  if (preview.isNull()) {
    outcome.error = "画像を読み込めませんでした。別の画像を選択してください。";
    return outcome;
  }
  LoadedImage image;
  image.name = name;
  image.mediaType = imageMediaTypeForName(name);
  // A name without a known ending falls back to the format the reader found: WebP data in a file
  // called "scan" gives "image/webp".
  if (image.mediaType.empty()) image.mediaType = "image/" + reader.format().toLower().toStdString();
  image.sizeBytes = info.size();
  image.modifiedMs = info.lastModified().toMSecsSinceEpoch();
  image.path = path;
  // Reports the picture's own size, not the preview's: a stored 4000 x 3000 with a quarter turn
  // becomes 3000 x 4000. Without a header size nothing was scaled, so the decoded picture has the
  // full size and is already turned. This must come before the preview is moved away below.
  const QSize natural = stored.isValid() ? (turned ? stored.transposed() : stored) : preview.size();
  image.width = natural.width();
  image.height = natural.height();
  // Shared and const, so copies of the LoadedImage refer to the same pixels.
  image.preview = std::make_shared<const ImagePreview>(ImagePreview{std::move(preview)});
  outcome.image = std::move(image);
  return outcome;
}

DropZone::DropZone(ImageIntake* intake, QWidget* parent) : QFrame(parent), intake_(intake) {
  setObjectName("dropZone");
  setAcceptDrops(true);
  // A plain QFrame takes no keyboard focus, and without focus keyPressEvent() would not see Enter
  // or Space.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName("画像のドロップ先");
  setAccessibleDescription("Enter または Space でファイルを選択します");
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // Leaving the event unaccepted lets Qt offer the drag to the parent widgets, and this zone then
  // gets no move or drop events for it.
  if (!carriesFiles(event->mimeData())) return;
  event->acceptProposedAction();
  intake_->dropZoneEvent("dragenter");
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (!carriesFiles(event->mimeData())) return;
  event->acceptProposedAction();
  intake_->dropZoneEvent("dragover");
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  event->accept();
  intake_->dropZoneEvent("dragleave");
}

void DropZone::dropEvent(QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (!carriesFiles(mime)) return;
  event->acceptProposedAction();
  // Local files win when a drop carries both files and picture data. A drop with neither, such as
  // a web link, still reaches dropZoneDrop() with an empty list, so the intake hears of it.
  std::vector<OfferedFile> files = offeredFiles(mime);
  if (files.empty() && mime->hasImage()) {
    // A picture dragged out of another program, without a file.
    const QImage picture = qvariant_cast<QImage>(mime->imageData());
    if (!picture.isNull()) intake_->paste({}, {}, pictureWriter(picture), pictureSizeText(picture));
    return;
  }
  intake_->dropZoneDrop(files);
}

void DropZone::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the one on the keypad. Other keys go to the base
  // class, so that they can still reach the parent widgets.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    event->accept();
    emit activated();
    return;
  }
  QFrame::keyPressEvent(event);
}

void DropZone::mouseReleaseEvent(QMouseEvent* event) {
  // Acting on release inside the zone lets the user cancel a press by moving the pointer out
  // first. A click on the preview arrives here as well, since Qt passes mouse events that a widget
  // ignores to its parent.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit activated();
  QFrame::mouseReleaseEvent(event);
}

ImagePanel::ImagePanel(ImageIntake* intake, QWidget* parent) : QWidget(parent), intake_(intake) {
  // The lambda supplies the default preview box, because a default argument is lost when the
  // function is passed directly.
  intake->setLoader([](const std::string& path) { return loadImageFile(path); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardWidget("画像入力", "Image Input", this);
  outer->addWidget(card);
  auto* choose = makeButton("選択", "ghostButton", card);
  card->addHeaderWidget(choose);

  dropZone_ = new DropZone(intake, card);
  dropZone_->setMinimumHeight(200);
  // This becomes the drop zone's own layout. render() casts dropZone_->layout() back to
  // QStackedLayout, so another layout type here would break that cast.
  auto* stack = new QStackedLayout(dropZone_);

  emptyState_ = new QWidget(dropZone_);
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setContentsMargins(16, 22, 16, 22);
  empty->setSpacing(6);
  empty->addStretch();
  auto* arrow = makeLabel("↑", "dropArrow", emptyState_, false);
  arrow->setAlignment(Qt::AlignCenter);
  empty->addWidget(arrow);
  auto* prompt = makeLabel("画像を選択またはドロップ", "dropTitle", emptyState_);
  prompt->setAlignment(Qt::AlignCenter);
  empty->addWidget(prompt);
  auto* formats = makeLabel("png / jpg / jpeg / webp", "dropFormats", emptyState_);
  formats->setAlignment(Qt::AlignCenter);
  empty->addWidget(formats);
  auto* pick = makeButton("ファイルを選択", "primary", emptyState_);
  empty->addWidget(pick, 0, Qt::AlignHCenter);
  loadingText_ = makeLabel("画像を読み込み中...", "dropFormats", emptyState_);
  loadingText_->setAlignment(Qt::AlignCenter);
  empty->addWidget(loadingText_);
  empty->addStretch();
  stack->addWidget(emptyState_);

  imageState_ = new QWidget(dropZone_);
  auto* shown = new QVBoxLayout(imageState_);
  shown->setContentsMargins(10, 10, 10, 10);
  shown->setSpacing(8);
  preview_ = new QLabel(imageState_);
  preview_->setObjectName("imagePreview");
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setAccessibleName("読み込んだ画像プレビュー");
  preview_->setMinimumHeight(120);
  // Ignoring the width hint keeps the pixmap from setting the label's minimum width. Otherwise a
  // wide preview would stop the panel from becoming narrower again.
  preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  shown->addWidget(preview_, 1);
  replaceHint_ = makeLabel({}, "dropOverlay", imageState_);
  replaceHint_->setAlignment(Qt::AlignCenter);
  shown->addWidget(replaceHint_);
  stack->addWidget(imageState_);
  card->body()->addWidget(dropZone_);

  infoGrid_ = new QWidget(card);
  auto* grid = new QGridLayout(infoGrid_);
  grid->setContentsMargins(2, 2, 2, 2);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(4);
  int row = 0;
  // The pairs hold the addresses of the members, so the loop both creates each value label and
  // stores it for render() to fill.
  for (auto [name, value] : {std::pair{"File", &fileValue_}, std::pair{"Size", &sizeValue_},
                             std::pair{"Weight", &weightValue_}}) {
    grid->addWidget(makeLabel(name, "caption", infoGrid_, false), row, 0, Qt::AlignTop);
    *value = makeClippedLabel({}, "strong", infoGrid_);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(*value, row++, 1);
  }
  grid->setColumnStretch(1, 1);
  card->body()->addWidget(infoGrid_);
  infoHint_ = makeLabel("画像を読み込むとファイル名、画像サイズ、容量を表示します。", "muted", card);
  card->body()->addWidget(infoHint_);

  diagnosticsToggle_ = new QToolButton(card);
  diagnosticsToggle_->setObjectName("disclosure");
  // The doubled ampersand shows as one; a single one would mark a keyboard shortcut. The
  // accessible name below is not parsed this way.
  diagnosticsToggle_->setText("Drag && Drop status");
  diagnosticsToggle_->setCheckable(true);
  diagnosticsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  diagnosticsToggle_->setArrowType(Qt::RightArrow);
  diagnosticsToggle_->setAccessibleName("Drag & Drop status");
  card->body()->addWidget(diagnosticsToggle_);
  diagnostics_ = makeClippedLabel({}, "diagnosticsText", card);
  diagnostics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden to match the toggle, which starts unchecked with its arrow to the right; the toggled
  // handler keeps the two in step.
  diagnostics_->hide();
  card->body()->addWidget(diagnostics_);

  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  auto* change = makeButton("画像を変更", "", card);
  remove_ = makeButton("削除", "danger", card);
  actions->addWidget(change, 1);
  actions->addWidget(remove_, 1);
  card->body()->addLayout(actions);

  for (QPushButton* b : {choose, pick, change}) connect(b, &QPushButton::clicked, intake, &ImageIntake::pickFile);
  connect(dropZone_, &DropZone::activated, intake, &ImageIntake::pickFile);
  connect(remove_, &QPushButton::clicked, intake, &ImageIntake::removeCurrent);
  connect(diagnosticsToggle_, &QToolButton::toggled, this, [this](bool open) {
    diagnosticsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    diagnostics_->setVisible(open);
  });
  // Connected after all widgets exist, since render() uses them and the next call may already
  // change the intake's state. The render() at the end fills the panel even if no signal came.
  connect(intake, &ImageIntake::stateChanged, this, &ImagePanel::render);
  intake->dropZoneListenerReady();
  render();
}

QPushButton* ImagePanel::button(const QString& text) const {
  // Searches all descendants, hidden ones included, for exactly this text; without a match the
  // result is null.
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

QString ImagePanel::infoValue(const QString& label) const {
  // Asks whether the grid is hidden within the panel, not whether it is on screen, so this also
  // works before the window is shown. The check matters because render() leaves the old texts in
  // the labels when the image is removed.
  if (!infoGrid_->isVisibleTo(this)) return {};
  if (label == "File") return fileValue_->text();
  if (label == "Size") return sizeValue_->text();
  if (label == "Weight") return weightValue_->text();
  return {};
}

void ImagePanel::render() {
  const ImageIntake& intake = *intake_;
  const std::optional<LoadedImage>& current = intake.current();
  const bool hasImage = current.has_value();
  auto* stack = static_cast<QStackedLayout*>(dropZone_->layout());
  stack->setCurrentWidget(hasImage ? imageState_ : emptyState_);
  loadingText_->setVisible(intake.loading());
  // A replacement being read shows where the hint to replace sits.
  setLabelText(replaceHint_, intake.loading() ? QStringLiteral("画像を読み込み中...")
                                              : QStringLiteral("ここにドロップして差し替え  ·  png / jpg / jpeg / webp"));
  setStyleProperty(dropZone_, "dragging", intake.dragging() ? "true" : "false");
  setStyleProperty(dropZone_, "hasImage", hasImage ? "true" : "false");
  infoGrid_->setVisible(hasImage);
  infoHint_->setVisible(!hasImage);
  remove_->setEnabled(hasImage);
  if (hasImage) {
    const LoadedImage& image = *current;
    setLabelText(fileValue_, image.name);
    fileValue_->setToolTip(toQString(image.sourcePath.empty() ? image.path : image.sourcePath));
    setLabelText(sizeValue_, std::to_string(image.width) + " x " + std::to_string(image.height) + "px");
    setLabelText(weightValue_, imageWeightText(image.sizeBytes));
  }
  renderPreview();

  const DragDropDiagnostics& d = intake.diagnostics();
  // One arg() call with all values replaces the markers in a single pass. With chained calls, a
  // path containing "%7" would be taken for a marker.
  QString lines = QStringLiteral("Initialized: %1\nNative listener: %2\nDrop zone: %3\nLast native event: %4\n"
                                 "Last drop zone event: %5\nLast paths/files: %6\nLast read: %7\n")
                      .arg(toQString(d.initialized), toQString(d.nativeListener), toQString(d.dropZone),
                           toQString(d.lastNativeEvent), toQString(d.lastDropZoneEvent), toQString(d.lastFiles),
                           toQString(d.lastRead));
  for (const std::string& line : d.eventLog) lines += "\n" + toQString(line);
  setLabelText(diagnostics_, lines);
}

void ImagePanel::renderPreview() {
  const std::optional<LoadedImage>& current = intake_->current();
  // Key 0 stands for no preview, which works because only a null QImage has that cache key.
  if (!current || !current->preview || current->preview->image.isNull()) {
    if (shownKey_ != 0) preview_->clear();
    shownKey_ = 0;
    return;
  }
  const QImage& image = current->preview->image;
  // A zone 640 wide leaves 616 for the picture. The lower bound keeps the box usable while the
  // zone is very narrow or not yet laid out.
  const int width = std::max(80, dropZone_->width() - 24);
  if (image.cacheKey() == shownKey_ && width == shownWidth_) return;
  shownKey_ = image.cacheKey();
  shownWidth_ = width;
  const qreal ratio = devicePixelRatioF();
  // QImage sizes are in device pixels: at a ratio of 2, a width of 616 gives a box of 1232 x 680.
  const QSize box = QSize(width, kPreviewMaxHeight) * ratio;
  // Small pictures stay at their size; larger ones shrink to the box.
  QImage fitted = image.width() <= box.width() && image.height() <= box.height()
                      ? image
                      : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Setting the ratio detaches `fitted` if it still shares pixels with the intake's preview, so
  // that one and its cache key stay unchanged. At a ratio of 2, a picture 300 pixels wide takes up
  // 150 logical pixels.
  fitted.setDevicePixelRatio(ratio);
  preview_->setPixmap(QPixmap::fromImage(fitted));
  preview_->setToolTip(toQString(current->name));
}

void ImagePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Returns early when only the height changed, because the fit depends on the width alone.
  renderPreview();
}

}  // namespace varnook::frontend
