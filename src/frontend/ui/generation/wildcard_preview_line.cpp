/*
 * Passes the prompt and wildcard folder to a previewer and, each time that reports a change, shows
 * its count or error followed by the sample expansions.
 */
#include "frontend/ui/generation/wildcard_preview_line.h"

#include "base/text/unicode_text.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

namespace {

// A sample is cut here: the line shows what the choices give, not a page.
constexpr std::size_t kShownSampleCodePoints = 160;

}  // namespace

WildcardPreviewLine::WildcardPreviewLine(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers,
                                         QWidget* parent)
    : QLabel(parent), previewer_(new WildcardPreviewer(std::move(tasks), std::move(timers), this)) {
  setObjectName("wildcardPreview");
  setAccessibleName("ワイルドカードのプレビュー");
  setWordWrap(true);
  // Prompt text may contain angle brackets, which must not be read as markup.
  setTextFormat(Qt::PlainText);
  setVisible(false);
  connect(previewer_, &WildcardPreviewer::previewChanged, this, &WildcardPreviewLine::render);
}

void WildcardPreviewLine::setPrompt(const std::string& prompt, const std::string& wildcardFolder) {
  previewer_->setPrompt(prompt, wildcardFolder);
}

void WildcardPreviewLine::render() {
  const WildcardPreview& p = previewer_->preview();
  setVisible(p.shown);
  if (!p.shown) return;
  std::string text = p.error.empty() ? p.countText : p.error;
  for (const std::string& sample : p.samples) {
    // Cutting by code points never splits a UTF-8 character. A sample of 200 code points keeps 160
    // and, being shorter in bytes than the original, gets the ellipsis.
    const std::string cut = text::firstCodePoints(sample, kShownSampleCodePoints);
    text += "\n例: " + cut + (cut.size() < sample.size() ? "…" : "");
  }
  setText(text::toQString(text));
  setStyleProperty(this, "tone", p.error.empty() ? "neutral" : "error");
}

}  // namespace varnook::frontend
