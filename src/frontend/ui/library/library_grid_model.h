#pragma once

// The thumbnail grid's model over the library controller's rows: one item
// per image, its name and its thumbnail. A thumbnail not yet decoded shows
// as a placeholder; the item changes when the cache reports it.

#include <QAbstractListModel>
#include <QPixmap>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnook::frontend {

class LibraryController;
class ThumbnailCache;

class LibraryGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    PathRole = Qt::UserRole + 1,
    PlaceholderRole,  // no thumbnail to show (yet)
    NoPreviewRole,    // and there will be none: the file does not decode
  };

  LibraryGridModel(LibraryController* controller, ThumbnailCache* thumbnails, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void aboutToChange(int prepended);
  void changed();
  void rebuildPaths();
  void thumbnailReady(const QString& path);
  void thumbnailFailed(const QString& path);

  LibraryController* controller_;
  ThumbnailCache* thumbnails_;
  QPixmap placeholder_;
  // Keys point into the controller's rows, which stay as they are until the next reset.
  std::unordered_map<std::string_view, int> rowOfPath_;
  bool inserting_ = false;
};

}  // namespace varnook::frontend
