/*
 * Loads thumbnails in the background and hands them out from memory. find() answers from the
 * memory cache or queues a request; pump() starts queued requests up to the running limit, and
 * each finished load stores its result, emits a signal and calls pump() again. A worker tries the
 * disk file first and decodes the picture only when that gives nothing, then writes the disk file
 * for next time. A key stays in asked_ from request to finish, so repeated paints do not start the
 * same load twice.
 */
#include "frontend/ui/common/thumbnail_cache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QThread>

#include "base/text/unicode_text.h"
#include "frontend/services/image_limits.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

namespace {

std::atomic<int> uiDecodes{0};

// A thumbnail file is small; anything far larger is not ours.
constexpr qint64 kMaxThumbnailFileBytes = 4 << 20;

struct Loaded {
  QImage image;
  bool fromDisk = false;
};

// The picture scaled to fit `box` on its longer side; null when it does not
// decode or its header claims more pixels than kMaxDecodedPixels.
QImage decodeThumbnail(const QString& path, int box) {
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    ++uiDecodes;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || !withinDecodeLimit(stored.width(), stored.height())) return {};
  QSize target = stored;
  // For a box of 160, a 4000x3000 picture becomes 160x120. A very thin one, 4000x10, would come
  // out as 160x0, so each side is raised to at least one pixel before it goes to the reader.
  if (stored.width() > box || stored.height() > box) target = stored.scaled(box, box, Qt::KeepAspectRatio);
  // Formats that can (JPEG) decode at the smaller size directly.
  reader.setScaledSize(target.expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.width() > box || image.height() > box) {
    image = image.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QImage readDiskThumbnail(const QString& file, int box) {
  QFileInfo info(file);
  if (!info.isFile() || info.size() > kMaxThumbnailFileBytes) return {};
  QImageReader reader(file);
  const QSize stored = reader.size();
  // A stored file larger than the box cannot be a thumbnail of this size. The null image makes the
  // caller decode the original again.
  if (!stored.isValid() || stored.width() > box || stored.height() > box) return {};
  return reader.read();
}

void writeDiskThumbnail(const QString& file, const QImage& image) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  // QSaveFile replaces the target only on commit, so a reader does not meet a half-written PNG.
  // Failures here are dropped: the image is still shown from memory, and a later load decodes it
  // again.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return;
  // PNG keeps transparency; thumbnails are small enough that it costs little.
  if (!image.save(&out, "PNG")) {
    out.cancelWriting();
    return;
  }
  (void)out.commit();
}

// Size and time are part of the key, so an edited file misses the cache and also gets a new try
// after a failure. The thumbnail size is left out because one cache holds one size.
QString memoryKey(const std::string& path, std::int64_t size, std::int64_t modifiedMs) {
  return text::toQString(path) + '|' + QString::number(size) + '|' + QString::number(modifiedMs);
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::shared_ptr<TaskRunner> tasks, ThumbnailOptions options, QObject* parent)
    : QObject(parent), tasks_(std::move(tasks)), options_(std::move(options)) {
  memory_.setMaxCost(std::max<qsizetype>(1, options_.memoryBytes));
}

ThumbnailCache::~ThumbnailCache() = default;

int ThumbnailCache::uiThreadDecodes() { return uiDecodes.load(); }

QString ThumbnailCache::diskName(const std::string& path, std::int64_t size, std::int64_t modifiedMs,
                                 int thumbnailSize) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(QByteArray::fromStdString(path));
  // The zero byte separates the path from the numbers, so a path that ends in digits cannot run
  // into the size.
  hash.addData(QByteArray(1, '\0'));
  hash.addData(QByteArray::number(static_cast<qlonglong>(size)) + '|' +
               QByteArray::number(static_cast<qlonglong>(modifiedMs)) + '|' + QByteArray::number(thumbnailSize));
  const QString hex = QString::fromLatin1(hash.result().toHex());
  // The first two hex digits become a subfolder, which spreads the files over up to 256 folders.
  return hex.left(2) + '/' + hex + ".png";
}

const QPixmap* ThumbnailCache::find(const std::string& path, std::int64_t size, std::int64_t modifiedMs) {
  const QString key = memoryKey(path, size, modifiedMs);
  // The cache owns the pixmap and a later insert may delete it, so callers use the pointer at once
  // and do not keep it.
  if (const QPixmap* hit = memory_.object(key)) return hit;
  if (asked_.contains(key) || failed_.contains(key)) return nullptr;
  Request request;
  request.key = key;
  request.path = text::toQString(path);
  if (!options_.diskFolder.isEmpty()) {
    request.diskFile = options_.diskFolder + '/' + diskName(path, size, modifiedMs, options_.size);
  }
  asked_.insert(key);
  queue_.push_back(std::move(request));
  // Scrolling asks for many; the newest are the ones on screen, the oldest
  // are dropped (and asked for again if they come back into view).
  while (static_cast<int>(queue_.size()) > options_.queued) {
    // A dropped request must leave asked_ too, or find() would take it for pending and not queue
    // it again.
    asked_.remove(queue_.front().key);
    queue_.pop_front();
  }
  pump();
  return nullptr;
}

bool ThumbnailCache::failed(const std::string& path, std::int64_t size, std::int64_t modifiedMs) const {
  return failed_.contains(memoryKey(path, size, modifiedMs));
}

void ThumbnailCache::pump() {
  while (running_ < options_.running && !queue_.empty()) {
    // Newest first: what was asked for last is most likely still in view.
    Request request = std::move(queue_.back());
    queue_.pop_back();
    ++running_;
    const int box = options_.size;
    tasks_->run<Loaded>(
        this,
        [request, box](TaskControl& control) {
          Loaded loaded;
          if (control.stopRequested()) return loaded;
          if (!request.diskFile.isEmpty()) {
            loaded.image = readDiskThumbnail(request.diskFile, box);
            if (!loaded.image.isNull()) {
              loaded.fromDisk = true;
              return loaded;
            }
          }
          loaded.image = decodeThumbnail(request.path, box);
          if (!loaded.image.isNull() && !request.diskFile.isEmpty()) writeDiskThumbnail(request.diskFile, loaded.image);
          return loaded;
        },
        [this, key = request.key, path = request.path](const TaskResult<Loaded>& result) {
          --running_;
          asked_.remove(key);
          if (result.ok() && !result.value->image.isNull()) {
            (result.value->fromDisk ? fromDisk_ : decoded_)++;
            auto* pixmap = new QPixmap(QPixmap::fromImage(result.value->image));
            // The cost is the pixmap's size in bytes: 160x120 at 32 bits counts 76800. Depths
            // below 8 bits count as one byte per pixel.
            const qsizetype cost =
                std::max<qsizetype>(1, qsizetype{pixmap->width()} * pixmap->height() * std::max(pixmap->depth(), 8) / 8);
            memory_.insert(key, pixmap, cost);
            emit ready(path);
          } else if (!result.stopped) {
            // Bounds the set; after a clear, the forgotten files may be tried once more. A stopped
            // load is not recorded as failed, so it can be asked for again.
            if (failed_.size() > 10000) failed_.clear();
            failed_.insert(key);
            emit failedToLoad(path);
          }
          pump();
        });
  }
}

}  // namespace varnook::frontend
