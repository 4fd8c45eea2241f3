/*
 * Serves the browser controller's rows to the grid straight from the controller's state, keeping
 * no copy of them. A change of rows is framed by the controller's two signals, which open and
 * close a model reset, and the map from preview path to row is rebuilt between them. When data()
 * is asked for a picture it looks in the thumbnail cache; the cache's later report comes back
 * through that map and refreshes a single item.
 */
#include "frontend/ui/models/model_grid_model.h"

#include "base/text/unicode_text.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/ui/common/thumbnail_cache.h"

namespace varnook::frontend {

using text::toQString;

// Units are binary: 150,994,944 bytes give "144 MB". Below 1 MB the division drops the remainder
// and the result is raised to at least 1, so 0, 500 and 2047 bytes all read "1 KB".
QString modelSizeText(std::int64_t bytes) {
  constexpr double kMb = 1024.0 * 1024.0;
  if (bytes >= 1024LL * 1024 * 1024) return QString::number(static_cast<double>(bytes) / (kMb * 1024.0), 'f', 1) + " GB";
  if (bytes >= 1024LL * 1024) return QString::number(static_cast<double>(bytes) / kMb, 'f', 0) + " MB";
  return QString::number(std::max<std::int64_t>(1, bytes / 1024)) + " KB";
}

ModelGridModel::ModelGridModel(ModelBrowserController* controller, ThumbnailCache* previews, QObject* parent)
    : QAbstractListModel(parent), controller_(controller), previews_(previews) {
  // The map's row numbers are about to go stale, so it is emptied first; a thumbnail reported in
  // the middle of the reset then finds no row to touch.
  connect(controller_, &ModelBrowserController::rowsAboutToChange, this, [this] {
    rowOfPreview_.clear();
    beginResetModel();
  });
  // The map is rebuilt before the reset ends, because views ask for data again as soon as it does.
  connect(controller_, &ModelBrowserController::rowsChanged, this, [this] {
    rebuildPreviews();
    endResetModel();
  });
  // The "not in ComfyUI" marks follow the connection's lists.
  connect(controller_, &ModelBrowserController::stateChanged, this, [this] {
    // The state changes for many other reasons; without this test each of them would refresh every
    // item.
    if (controller_->state().comfyNames == shownNames_) return;
    shownNames_ = controller_->state().comfyNames;
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {NotListedRole, Qt::ToolTipRole});
  });
  connect(previews_, &ThumbnailCache::ready, this, &ModelGridModel::previewReady);
  connect(previews_, &ThumbnailCache::failedToLoad, this, &ModelGridModel::previewReady);
  rebuildPreviews();
}

void ModelGridModel::rebuildPreviews() {
  rowOfPreview_.clear();
  const auto& rows = controller_->state().rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // emplace keeps the entry already there: if rows 2 and 5 share a picture, the map holds 2.
    if (!rows[i].previewPath.empty()) rowOfPreview_.emplace(rows[i].previewPath, static_cast<int>(i));
  }
}

int ModelGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(controller_->state().rows.size());
}

QVariant ModelGridModel::data(const QModelIndex& index, int role) const {
  const ModelBrowserState& s = controller_->state();
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(s.rows.size())) return {};
  const ModelEntry& e = s.rows[static_cast<std::size_t>(index.row())];
  const bool hasPreview = !e.previewPath.empty();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return toQString(modelDisplayName(e));
    case Qt::DecorationRole:
      // The preview's stamp is the model's: a changed model gets a new thumbnail.
      if (hasPreview) {
        if (const QPixmap* pixmap = previews_->find(e.previewPath, e.size, e.modifiedMs)) return *pixmap;
      }
      return {};
    case PlaceholderRole:
      // True both while a picture is awaited and when there is none. Together with NoPreviewRole
      // being false it means the picture may still come.
      return !hasPreview || previews_->find(e.previewPath, e.size, e.modifiedMs) == nullptr;
    case NoPreviewRole:
      return !hasPreview || previews_->failed(e.previewPath, e.size, e.modifiedMs);
    case HasPreviewRole:
      return hasPreview;
    case KindRole:
      return QString::fromLatin1(catalogKindLabel(e.kind));
    case FolderRole:
      return toQString(e.relativeFolder);
    case DetailRole: {
      QString line = e.baseModel.empty() ? QString() : toQString(e.baseModel) + "  ·  ";
      return line + modelSizeText(e.size);
    }
    case NotListedRole:
      return comfyListingOf(e, s.comfyNames) == ComfyListing::NotListed;
    case PathRole:
      return toQString(e.path);
    case Qt::ToolTipRole: {
      QString tip = toQString(e.comfyName.empty() ? e.path : e.comfyName);
      if (!e.triggerWords.empty()) {
        QStringList words;
        for (const std::string& w : e.triggerWords) words << toQString(w);
        tip += "\nTrigger: " + words.join(", ");
      }
      if (comfyListingOf(e, s.comfyNames) == ComfyListing::NotListed) tip += "\nComfyUIに未登録";
      return tip;
    }
    default:
      return {};
  }
}

// Both success and failure end here, as either can change all three picture roles. A path without
// a row is ignored, for example when its model has left the rows since the request.
void ModelGridModel::previewReady(const QString& previewPath) {
  const auto found = rowOfPreview_.find(text::fromQString(previewPath));
  if (found == rowOfPreview_.end()) return;
  const QModelIndex at = index(found->second);
  emit dataChanged(at, at, {Qt::DecorationRole, PlaceholderRole, NoPreviewRole});
}

}  // namespace varnook::frontend
