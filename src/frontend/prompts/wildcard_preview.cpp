/*
 * Works out what a dynamic prompt can expand to and keeps that preview current while the text
 * changes. setPrompt gives each change a new token, start hands copies of the text and folder to
 * the task runner, and show stores the result and signals it. The token is compared before the
 * work starts and again when it ends, so only the latest text can change the preview.
 */
#include "frontend/prompts/wildcard_preview.h"

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 12345 gets it at i = 2, giving
    // 12,345.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

bool mayBeDynamicPrompt(std::string_view prompt) {
  return prompt.find('{') != std::string_view::npos || prompt.find("__") != std::string_view::npos;
}

WildcardPreview wildcardPreviewOf(std::string_view prompt, WildcardLibrary* wildcards) {
  WildcardPreview out;
  if (!mayBeDynamicPrompt(prompt)) return out;
  // Set before parsing, so that a syntax error is shown too.
  out.shown = true;
  const Result<DynamicPrompt> parsed = DynamicPrompt::parse(prompt, wildcards);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  // "{" or "__" as plain text (an escape, "^__^"): nothing to choose.
  if (!parsed->isDynamic()) {
    out.shown = false;
    return out;
  }
  const std::uint64_t n = parsed->combinations();
  out.countText = "ワイルドカード: " + grouped(n) + "通り" + (n >= kMaxPromptCombinations ? "以上" : "");
  out.samples = parsed->preview(1, kWildcardPreviewSamples);
  return out;
}

WildcardPreviewer::WildcardPreviewer(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers,
                                     QObject* parent)
    : QObject(parent), tasks_(std::move(tasks)), timers_(std::move(timers)) {}

void WildcardPreviewer::setPrompt(const std::string& prompt, const std::string& folder) {
  if (prompt == prompt_ && folder == folder_) return;
  prompt_ = prompt;
  folder_ = folder;
  // Raised even for a plain prompt, so that a delayed start or running task for the earlier text
  // can't bring its preview back.
  const std::uint64_t token = ++token_;
  if (!mayBeDynamicPrompt(prompt_)) {
    show(WildcardPreview{});
    return;
  }
  if (!timers_) {
    start(token);
    return;
  }
  timers_->singleShot(kWildcardPreviewDelayMs, this, [this, token] { start(token); });
}

void WildcardPreviewer::start(std::uint64_t token) {
  // Earlier timers aren't cancelled; they fire and end here.
  if (token != token_ || !tasks_) return;
  tasks_->run<WildcardPreview>(
      this,
      [prompt = prompt_, folder = folder_](TaskControl&) {
        // A library of its own each time: files edited since are read again.
        std::unique_ptr<WildcardLibrary> wildcards;
        if (!text::trim(folder).empty()) {
          wildcards = std::make_unique<WildcardLibrary>(std::make_shared<FolderWildcardSource>(folder));
        }
        return wildcardPreviewOf(prompt, wildcards.get());
      },
      [this, token](const TaskResult<WildcardPreview>& result) {
        if (token != token_ || !result.ok()) return;
        show(*result.value);
      });
}

void WildcardPreviewer::show(WildcardPreview preview) {
  // The signal is sent only for a real change, and after the new value is stored, so a slot that
  // calls preview() sees it.
  if (preview == preview_) return;
  preview_ = std::move(preview);
  emit previewChanged();
}

}  // namespace varnook::frontend
