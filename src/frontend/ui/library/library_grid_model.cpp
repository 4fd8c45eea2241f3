/*
 * Serves the controller's rows to a Qt view without copying them: the count and the fields are
 * read from the controller's state at each call, the pictures from the thumbnail cache. A change
 * of rows reaches the model as two signals, one before and one after, which it turns into a
 * matching begin and end pair, either an insert at the top or a full reset. A path lookup, rebuilt
 * after each change, leads from a cache report back to the row to repaint.
 */
#include "frontend/ui/library/library_grid_model.h"

#include <QColor>
#include <QLocale>
#include <QPainter>

#include "base/text/unicode_text.h"
#include "frontend/library/library_controller.h"
#include "frontend/ui/common/thumbnail_cache.h"

namespace varnook::frontend {

using text::toQString;

LibraryGridModel::LibraryGridModel(LibraryController* controller, ThumbnailCache* thumbnails, QObject* parent)
    : QAbstractListModel(parent), controller_(controller), thumbnails_(thumbnails) {
  const int side = thumbnails_->size();
  placeholder_ = QPixmap(side, side);
  placeholder_.fill(Qt::transparent);
  connect(controller_, &LibraryController::rowsAboutToChange, this, &LibraryGridModel::aboutToChange);
  connect(controller_, &LibraryController::rowsChanged, this, &LibraryGridModel::changed);
  connect(thumbnails_, &ThumbnailCache::ready, this, &LibraryGridModel::thumbnailReady);
  connect(thumbnails_, &ThumbnailCache::failedToLoad, this, &LibraryGridModel::thumbnailFailed);
  rebuildPaths();
}

// With prepended at 3, rows 0 to 2 are announced as new and the view keeps its selection; zero or
// less gives a full reset. inserting_ carries the choice to changed(), which must close with the
// same kind of call.
void LibraryGridModel::aboutToChange(int prepended) {
  // The keys point into the rows that are about to go.
  rowOfPath_.clear();
  inserting_ = prepended > 0;
  if (inserting_) {
    beginInsertRows({}, 0, prepended - 1);
  } else {
    beginResetModel();
  }
}

void LibraryGridModel::changed() {
  rebuildPaths();
  if (inserting_) {
    endInsertRows();
  } else {
    endResetModel();
  }
  inserting_ = false;
}

void LibraryGridModel::rebuildPaths() {
  rowOfPath_.clear();
  const auto& rows = controller_->state().rows;
  rowOfPath_.reserve(rows.size());
  // If a path occurred twice, emplace would keep the first row.
  for (std::size_t i = 0; i < rows.size(); ++i) rowOfPath_.emplace(std::string_view(rows[i].path), static_cast<int>(i));
}

int LibraryGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(controller_->state().rows.size());
}

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const {
  const auto& rows = controller_->state().rows;
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return {};
  const LibraryRow& row = rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return toQString(row.name);
    case Qt::DecorationRole: {
      // Only asked for items being painted: what scrolls past is never decoded.
      if (const QPixmap* pixmap = thumbnails_->find(row.path, row.size, row.modifiedMs)) return *pixmap;
      return placeholder_;
    }
    case PlaceholderRole:
      return thumbnails_->find(row.path, row.size, row.modifiedMs) == nullptr;
    case NoPreviewRole:
      return thumbnails_->failed(row.path, row.size, row.modifiedMs);
    case Qt::ToolTipRole: {
      QString tip = toQString(row.path);
      if (row.width > 0 && row.height > 0) tip += "\n" + QString("%1 × %2").arg(row.width).arg(row.height);
      if (!row.checkpoint.empty()) tip += "\n" + toQString(row.checkpoint);
      return tip;
    }
    case PathRole:
      return toQString(row.path);
    default:
      return {};
  }
}

void LibraryGridModel::thumbnailReady(const QString& path) {
  const std::string key = text::fromQString(path);
  const auto found = rowOfPath_.find(key);
  // The rows may have changed while the image was being decoded, so a path without a row is
  // normal.
  if (found == rowOfPath_.end()) return;
  const QModelIndex at = index(found->second);
  emit dataChanged(at, at, {Qt::DecorationRole});
}

void LibraryGridModel::thumbnailFailed(const QString& path) {
  // A failure repaints the item by the same route; the delegate then asks for NoPreviewRole again.
  thumbnailReady(path);
}

}  // namespace varnook::frontend
