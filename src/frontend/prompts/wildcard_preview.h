#pragma once

// The line under the positive prompt while it uses the dynamic syntax: how
// many prompts the template gives and a few of them, or what is wrong with it
// and where. Worked out a moment after the typing stops, on the task runner
// (the template's wildcard files are read); the window only shows it.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/prompts/dynamic_prompt.h"
#include "frontend/services/task_runner.h"
#include "frontend/services/timers.h"

namespace varnook::frontend {

inline constexpr int kWildcardPreviewDelayMs = 400;
inline constexpr std::size_t kWildcardPreviewSamples = 3;

struct WildcardPreview {
  bool shown = false;        // the prompt uses the syntax ("{" or "__")
  std::string countText;     // "ワイルドカード: 12通り", "ワイルドカード: 1,000,000,000,000,000通り以上"
  std::vector<std::string> samples;
  std::string error;         // the problem with its position; empty when it parses

  bool operator==(const WildcardPreview&) const = default;
};

// Whether a prompt may hold choices or wildcards, so that a preview is worth
// working out: it holds "{" or "__".
bool mayBeDynamicPrompt(std::string_view prompt);

// The preview of one prompt, its samples for seeds 1, 2, 3. Reads the
// wildcard files through `wildcards` (null: no folder).
WildcardPreview wildcardPreviewOf(std::string_view prompt, WildcardLibrary* wildcards);

// Keeps the preview of the prompt being typed: each change waits
// kWildcardPreviewDelayMs for the next, then the preview is worked out on
// the runner; a result for an older text is dropped.
class WildcardPreviewer : public QObject {
  Q_OBJECT

 public:
  WildcardPreviewer(std::shared_ptr<TaskRunner> tasks, std::shared_ptr<Timers> timers, QObject* parent = nullptr);

  // `folder` is where __name__ files are read from (empty: none).
  void setPrompt(const std::string& prompt, const std::string& folder);
  const WildcardPreview& preview() const { return preview_; }

 signals:
  void previewChanged();

 private:
  void start(std::uint64_t token);
  void show(WildcardPreview preview);

  std::shared_ptr<TaskRunner> tasks_;
  std::shared_ptr<Timers> timers_;
  std::string prompt_;
  std::string folder_;
  std::uint64_t token_ = 0;
  WildcardPreview preview_;
};

}  // namespace varnook::frontend
