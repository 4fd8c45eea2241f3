#pragma once

// Whether the prompts about to be sent parse as templates: an unbalanced
// brace, an unknown wildcard, a loop of wildcards are validation errors with
// their position, so Generate stays off with the reason instead of finding
// out when the run starts. The wildcard files are read, so the check runs on
// the task runner a moment after the prompts stop changing; a result for
// older prompts is dropped.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "frontend/services/task_runner.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

inline constexpr int kPromptTemplateCheckDelayMs = 400;

struct PromptTemplateTexts {
  // As typed: a problem's position is given in these.
  std::string typedPositive;
  std::string typedNegative;
  // As sent, the add-ons merged.
  std::string positive;
  std::string negative;
  std::string wildcardFolder;

  bool operator==(const PromptTemplateTexts&) const = default;
};

// The problem of the texts ("ポジティブプロンプト: 位置 5: 閉じていない { があります"),
// empty when both parse. Reads the wildcard files: not on the UI thread.
std::string promptTemplateProblem(const PromptTemplateTexts& texts);

class PromptTemplateCheck : public QObject {
  Q_OBJECT

 public:
  // `timers` may be null: the check then starts at once.
  PromptTemplateCheck(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers, QObject* parent = nullptr);

  void setTexts(const PromptTemplateTexts& texts);
  const std::string& problem() const { return problem_; }

 signals:
  void problemChanged();

 private:
  void start(std::uint64_t token);
  void show(std::string problem);

  std::shared_ptr<TaskRunner> tasks_;
  std::shared_ptr<Timers> timers_;
  PromptTemplateTexts texts_;
  std::uint64_t token_ = 0;
  std::string problem_;
};

}  // namespace varnook::frontend
