#pragma once

#include <QObject>
#include <memory>

#include "frontend/generation/generation_mode.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The active generation mode (Standard, Pony, Anima, Advanced), kept in the
// local store. What a mode change means for the other areas (the presets
// follow, the Anima defaults are filled) is the shell's reaction to changed.
class ModeController : public QObject {
  Q_OBJECT

 public:
  explicit ModeController(std::shared_ptr<LocalStore> store, QObject* parent = nullptr)
      : QObject(parent), store_(std::move(store)) {}

  GenerationMode mode() const { return mode_; }

  // The user chose a mode (the sidebar's tabs): stored and announced.
  void choose(GenerationMode mode) {
    mode_ = mode;
    saveActiveGenerationMode(*store_, mode);
    emit changed();
  }

  // The setters below are parts of a larger change the shell makes (start-up,
  // a preset, a restore) and announces when it is done; they emit nothing.

  // Reads the stored mode.
  void load() { mode_ = loadActiveGenerationMode(*store_); }
  // A preset's or a restored record's mode; stored when it differs.
  void replace(GenerationMode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    saveActiveGenerationMode(*store_, mode);
  }
  // Back to the state of a fresh start.
  void clear() { mode_ = GenerationMode::Standard; }

 signals:
  void changed();

 private:
  std::shared_ptr<LocalStore> store_;
  GenerationMode mode_ = GenerationMode::Standard;
};

}  // namespace varnook::frontend
