#pragma once

#include <QLabel>
#include <memory>
#include <string>

#include "frontend/prompts/wildcard_preview.h"

namespace varnook::frontend {

// The line under the positive prompt: "ワイルドカード: N通り" and a few
// expansions, or the template's problem in the error colour. Hidden while the
// prompt uses no dynamic syntax. The previewer does the work; this shows it.
class WildcardPreviewLine : public QLabel {
  Q_OBJECT

 public:
  WildcardPreviewLine(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers, QWidget* parent = nullptr);

  void setPrompt(const std::string& prompt, const std::string& wildcardFolder);
  const WildcardPreviewer& previewer() const { return *previewer_; }

 private:
  void render();

  WildcardPreviewer* previewer_;
};

}  // namespace varnook::frontend
