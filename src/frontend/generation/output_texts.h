#pragma once

// What the output panel and the generation panel show, computed without
// widgets so that tests check the texts directly.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/job_progress.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/workflow_validation.h"

namespace varnook::frontend {

// The preview status's badge label, its empty-state text and the badge's tone.
struct OutputStatusText {
  std::string label;  // "送信済み", "確認中", "完了", "失敗", "タイムアウト", "中止", "未生成"
  std::string empty;  // "ComfyUIへ送信しました", ...
  const char* tone = "neutral";  // "success", "error", "info", "neutral"
};
OutputStatusText outputStatusText(OutputStatus status);

// Up to 18 characters as they are, else the first 8, "..." and the last 6;
// "--" when empty.
std::string shortPromptId(const std::string& promptId);

// An ISO-8601 time as the local date-time in the Japanese format
// ("2026/12/16 14:05:09"); "--" when empty or unreadable.
std::string localDateTimeText(const std::string& iso);

// "/view?filename=…&subfolder=…&type=…" (form-encoded).
std::string viewPathText(const GeneratedImage& image);

// "保存済み", "保存失敗" or "未保存".
std::string saveStatusLabel(ImageSaveStatus status);

// One "label: value" line of the output panel's details.
struct DetailLine {
  std::string label;
  std::string value;
};
std::vector<DetailLine> outputDetailLines(const OutputFetchState& preview);

// A result card's lines (grid cards under the preview).
struct ResultCardText {
  std::string checkpoint;
  std::string file;
  std::string promptId;  // "prompt_id " + short id
  std::string seed;      // "Used Seed " + seed or "--"
  std::string position;  // "{index} / {total}"
  std::string saveState; // "保存済み", the save message, or "未保存"
  std::string path;      // the full path or "保存パスなし"
};
ResultCardText resultCardText(const GeneratedImage& image);

// A recent-history card's lines.
struct HistoryCardText {
  std::string title;  // checkpoint or file name
  std::string meta;   // completion time and source
  std::string badge;  // "Seed {n}" or "完了"
};
HistoryCardText historyCardText(const HistoryEntry& entry);

// The live job as the output panel's progress card shows it.
struct JobProgressView {
  bool visible = false;
  bool determinate = false;
  int value = 0;  // 0..1000 of the overall fraction when determinate
  std::string headline;
  std::string detail;
};
JobProgressView jobProgressView(const std::optional<JobProgress>& progress, const OutputFetchState& preview,
                                bool running);

// The validation card: its tone ("error", "warning", "info", "success"), the
// headline and the "Details {n}" caption.
struct ValidationCardText {
  std::string tone;
  std::string headline;
  std::string detailsButton;
};
ValidationCardText validationCardText(const WorkflowValidation& validation, bool detailsOpen);

// The findings listed under the validation headline: all of them but the one
// the headline already shows (the first of the worst kind).
struct ValidationRow {
  std::string kind;  // "error", "warning", "info"
  std::string text;

  bool operator==(const ValidationRow&) const = default;
};
std::vector<ValidationRow> validationDetailRows(const WorkflowValidation& validation);

// The submit card's lines (without the node errors). `blocked`: Generate is
// off; `reason` says why when it is not a validation error (the connection).
std::vector<std::string> submitCardLines(const std::optional<SubmissionRecord>& result, bool blocked,
                                         const std::string& reason = {});

}  // namespace varnook::frontend
