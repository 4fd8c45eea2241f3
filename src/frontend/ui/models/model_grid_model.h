#pragma once

// The model grid's list model over the browser controller's rows: one item
// per model with its name, folder, base model, size and preview. A preview
// not yet decoded shows as a placeholder; the item changes when the
// thumbnail cache reports it. Only items being painted ask for their
// preview, so what scrolls past is never decoded.

#include <QAbstractListModel>
#include <optional>
#include <string>
#include <unordered_map>

#include "frontend/comfy/comfy_options.h"

namespace varnook::frontend {

class ModelBrowserController;
class ThumbnailCache;

class ModelGridModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    PathRole = Qt::UserRole + 1,
    KindRole,         // "LoRA", "Checkpoint", ...
    FolderRole,       // the relative folder, "" at the top
    DetailRole,       // base model and size, for the card's last line
    HasPreviewRole,   // the model has a preview picture beside it
    PlaceholderRole,  // no picture to show (yet)
    NoPreviewRole,    // and there will be none: none beside it, or it does not decode
    NotListedRole,    // ComfyUI does not list it
  };

  ModelGridModel(ModelBrowserController* controller, ThumbnailCache* previews, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void rebuildPreviews();
  void previewReady(const QString& previewPath);

  ModelBrowserController* controller_;
  ThumbnailCache* previews_;
  // Preview path → row; a preview two models share updates the first.
  std::unordered_map<std::string, int> rowOfPreview_;
  std::optional<ModelNameOptions> shownNames_;
};

// "144 MB", "1.9 GB".
QString modelSizeText(std::int64_t bytes);

}  // namespace varnook::frontend
