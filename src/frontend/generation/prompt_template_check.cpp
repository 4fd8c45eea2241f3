/*
 * Finds the first template problem in the prompts and keeps it for display. setTexts() waits on a
 * timer, start() runs the parse on the task runner, and show() stores the result and signals it.
 * Each accepted change of the texts raises token_, which is compared before the task starts and
 * again when its result arrives.
 */
#include "frontend/generation/prompt_template_check.h"

#include "base/text/unicode_text.h"
#include "frontend/generation/generation_preparation.h"
#include "frontend/prompts/wildcard_preview.h"

namespace varnook::frontend {

std::string promptTemplateProblem(const PromptTemplateTexts& texts) {
  std::unique_ptr<WildcardLibrary> wildcards;
  if (!text::trim(texts.wildcardFolder).empty())
    wildcards = std::make_unique<WildcardLibrary>(std::make_shared<FolderWildcardSource>(texts.wildcardFolder));
  // The typed texts first, so that the position is the one the user sees;
  // then what is sent (the add-ons' tags may hold the syntax too).
  Result<PromptTemplates> typed = parsePromptTemplates(texts.typedPositive, texts.typedNegative, wildcards.get());
  // Returning here keeps a position in the add-on text from hiding one the user can find.
  if (!typed) return typed.error();
  Result<PromptTemplates> sent = parsePromptTemplates(texts.positive, texts.negative, wildcards.get());
  return sent ? std::string() : sent.error();
}

PromptTemplateCheck::PromptTemplateCheck(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers,
                                         QObject* parent)
    : QObject(parent), tasks_(std::move(tasks)), timers_(std::move(timers)) {}

void PromptTemplateCheck::setTexts(const PromptTemplateTexts& texts) {
  // Equal texts keep the current token, so a check already waiting or running stays valid.
  if (texts == texts_) return;
  texts_ = texts;
  const std::uint64_t token = ++token_;
  // Text without the syntax parses as itself: nothing to read or wait for.
  if (!mayBeDynamicPrompt(texts_.positive) && !mayBeDynamicPrompt(texts_.negative) &&
      !mayBeDynamicPrompt(texts_.typedPositive) && !mayBeDynamicPrompt(texts_.typedNegative)) {
    // Clears an earlier problem without delay; the token raised above stops an older check from
    // bringing it back.
    show({});
    return;
  }
  if (!timers_) {
    start(token);
    return;
  }
  // Earlier timers are not cancelled. After three quick changes, those holding tokens 1 and 2
  // return early in start() and token 3 runs.
  timers_->singleShot(kPromptTemplateCheckDelayMs, this, [this, token] { start(token); });
}

void PromptTemplateCheck::start(std::uint64_t token) {
  if (token != token_ || !tasks_) return;
  tasks_->run<std::string>(
      this, [texts = texts_](TaskControl&) { return promptTemplateProblem(texts); },
      [this, token](const TaskResult<std::string>& result) {
        if (token != token_ || !result.ok()) return;
        show(*result.value);
      });
}

void PromptTemplateCheck::show(std::string problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  emit problemChanged();
}

}  // namespace varnook::frontend
