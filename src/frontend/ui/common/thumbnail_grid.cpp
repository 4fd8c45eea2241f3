/*
 * Builds the list view for a thumbnail grid and the two kinds of thumbnail cache. The caches
 * differ in budget and limits and use separate subfolders of the same disk folder.
 */
#include "frontend/ui/common/thumbnail_grid.h"

namespace varnook::frontend {

QListView* makeThumbnailGrid(const char* objectName, const QString& accessibleName,
                             QAbstractItemView::SelectionMode selection, QWidget* parent) {
  auto* grid = new QListView(parent);
  grid->setObjectName(objectName);
  grid->setAccessibleName(accessibleName);
  grid->setViewMode(QListView::IconMode);
  grid->setMovement(QListView::Static);
  grid->setResizeMode(QListView::Adjust);
  // The view measures one item and uses that size for the rest, so a delegate must give the same
  // size for each row.
  grid->setUniformItemSizes(true);
  grid->setLayoutMode(QListView::Batched);
  // Rows are laid out 2000 at a time, with control returning to the event loop between batches; a
  // long list is therefore not fully laid out right after the model is set.
  grid->setBatchSize(2000);
  grid->setSelectionMode(selection);
  grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid->setMouseTracking(true);
  grid->setSpacing(0);
  grid->setWordWrap(false);
  grid->setMinimumHeight(240);
  return grid;
}

ThumbnailCache* makeDetailImageCache(std::shared_ptr<TaskRunner> tasks, int size, const QString& folder,
                                     QObject* parent) {
  ThumbnailOptions large;
  large.size = size;
  large.memoryBytes = qsizetype{24} << 20;
  large.diskFolder = folder.isEmpty() ? QString() : folder + "/detail";
  large.running = 2;
  // Only a few big pictures wait; stepping quickly through items drops the oldest requests.
  large.queued = 8;
  return new ThumbnailCache(std::move(tasks), large, parent);
}

ThumbnailCache* makeGridThumbnailCache(std::shared_ptr<TaskRunner> tasks, int size, const QString& folder,
                                       QObject* parent) {
  ThumbnailOptions grid;
  grid.size = size;
  grid.diskFolder = folder.isEmpty() ? QString() : folder + "/grid";
  return new ThumbnailCache(std::move(tasks), grid, parent);
}

}  // namespace varnook::frontend
