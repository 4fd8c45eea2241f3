#pragma once

// Thumbnails of pictures at one size: the library's images, the model
// browser's previews. A thumbnail is decoded on the task runner (never on
// the UI thread), written to a disk cache whose file name is a hash of the
// image's path, byte size, modification time and the thumbnail size (so a
// changed file gets a new thumbnail), and kept in memory in a
// least-recently-used cache within a byte budget. Asking for one that is not
// in memory returns nothing and starts its load; `ready` says when it has
// arrived.

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace varnook::frontend {

class TaskRunner;

struct ThumbnailOptions {
  int size = 160;                                // the longer side, in pixels
  qsizetype memoryBytes = qsizetype{40} << 20;  // the in-memory budget (about 350 at 168 px)
  QString diskFolder;                            // empty: no disk cache
  int running = 4;                               // loads at once
  int queued = 400;                              // waiting loads kept (newest first)
};

class ThumbnailCache : public QObject {
  Q_OBJECT

 public:
  ThumbnailCache(std::shared_ptr<TaskRunner> tasks, ThumbnailOptions options, QObject* parent = nullptr);
  ~ThumbnailCache() override;

  // The thumbnail when it is in memory; otherwise null, and it is loaded.
  const QPixmap* find(const std::string& path, std::int64_t size, std::int64_t modifiedMs);

  // Whether the file's thumbnail could not be made (not a picture, too large).
  bool failed(const std::string& path, std::int64_t size, std::int64_t modifiedMs) const;

  int size() const { return options_.size; }
  qsizetype memoryUsed() const { return memory_.totalCost(); }
  int decodedFromImages() const { return decoded_; }
  int readFromDisk() const { return fromDisk_; }
  // Decodes that ran on the UI thread, in this process (always 0 unless a bug).
  static int uiThreadDecodes();

  // The disk cache's file name for an image at a thumbnail size.
  static QString diskName(const std::string& path, std::int64_t size, std::int64_t modifiedMs, int thumbnailSize);

 signals:
  void ready(const QString& path);
  void failedToLoad(const QString& path);

 private:
  struct Request {
    QString key;
    QString path;
    QString diskFile;
  };
  void pump();

  std::shared_ptr<TaskRunner> tasks_;
  ThumbnailOptions options_;
  QCache<QString, QPixmap> memory_;
  QSet<QString> asked_;   // queued or running
  QSet<QString> failed_;  // could not be decoded; not tried again
  std::deque<Request> queue_;
  int running_ = 0;
  int decoded_ = 0;
  int fromDisk_ = 0;
};

}  // namespace varnook::frontend
