#pragma once

// What the image library and the model browser share: a grid of painted
// cards over a list model, and the caches their pictures come from.

#include <QAbstractItemView>
#include <QListView>
#include <QString>
#include <memory>

#include "frontend/ui/common/thumbnail_cache.h"

namespace varnook::frontend {

// A list view in icon mode laid out in batches, so 100,000 rows scroll with a
// painted delegate and no widget per card.
QListView* makeThumbnailGrid(const char* objectName, const QString& accessibleName,
                             QAbstractItemView::SelectionMode selection, QWidget* parent);

// The detail pane's big pictures: a small memory budget, two loads at once.
// `folder` empty: no disk cache; else below it in "detail".
ThumbnailCache* makeDetailImageCache(std::shared_ptr<TaskRunner> tasks, int size, const QString& folder,
                                     QObject* parent);

// The grid's own thumbnails below `folder` in "grid" (empty: no disk cache).
ThumbnailCache* makeGridThumbnailCache(std::shared_ptr<TaskRunner> tasks, int size, const QString& folder,
                                       QObject* parent);

}  // namespace varnook::frontend
