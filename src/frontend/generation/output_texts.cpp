/*
 * Turns the state of a generation run into the Japanese texts and card lines that the panels show.
 * The card builders share small formatters for prompt IDs, times and save states, so the same
 * value reads alike on different cards. Missing values mostly become a placeholder such as "--"
 * instead of an empty line. Results depend on the arguments alone, except that times also follow
 * the machine's time zone, and nothing is kept between calls. The validation headline and its
 * detail rows are computed apart and must agree on the order of the findings.
 */
#include "frontend/generation/output_texts.h"

#include <QDateTime>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

// Without a default label the compiler can warn when a new status has no case here. Idle leaves
// the switch and shares the last return with a value outside the enum.
OutputStatusText outputStatusText(OutputStatus status) {
  switch (status) {
    case OutputStatus::Submitted:
      return {"送信済み", "ComfyUIへ送信しました", "info"};
    case OutputStatus::Polling:
      return {"確認中", "生成結果を確認中です", "info"};
    case OutputStatus::Completed:
      return {"完了", "生成画像を取得しました", "success"};
    case OutputStatus::Failed:
      return {"失敗", "生成結果の取得に失敗しました", "error"};
    case OutputStatus::Timeout:
      return {"タイムアウト", "生成結果の取得がタイムアウトしました", "error"};
    case OutputStatus::Stopped:
      return {"中止", "生成を中止しました", "neutral"};
    case OutputStatus::Idle:
      break;
  }
  return {"未生成", "生成結果はまだありません", "neutral"};
}

std::string shortPromptId(const std::string& promptId) {
  if (promptId.empty()) return "--";
  // Length is counted in code points, so a multi-byte character is never cut in half.
  const std::u32string cps = text::toCodePoints(promptId);
  if (cps.size() <= 18) return promptId;
  // A shortened ID has 8 + 3 + 6 = 17 characters. The shortest input that gets here has 19, so the
  // two slices cannot overlap and the result is always shorter than the input.
  return text::fromCodePoints(cps.substr(0, 8)) + "..." + text::fromCodePoints(cps.substr(cps.size() - 6));
}

std::string localDateTimeText(const std::string& iso) {
  if (iso.empty()) return "--";
  // The form with milliseconds is tried first, then the plain one. In Japan
  // "2026-12-16T05:05:09.120Z" becomes "2026/12/16 14:05:09"; a text without an offset is taken as
  // local time already.
  QDateTime t = QDateTime::fromString(text::toQString(iso), Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text::toQString(iso), Qt::ISODate);
  if (!t.isValid()) return "--";
  return text::fromQString(t.toLocalTime().toString("yyyy/M/d H:mm:ss"));
}

std::string viewPathText(const GeneratedImage& image) {
  QUrlQuery query;
  query.addQueryItem("filename", text::toQString(image.filename));
  query.addQueryItem("subfolder", text::toQString(image.subfolder));
  query.addQueryItem("type", text::toQString(image.type));
  // FullyEncoded percent-encodes spaces and non-ASCII characters, so the file name "a b.png" is
  // shown as "a%20b.png".
  return "/view?" + text::fromQString(query.toString(QUrl::FullyEncoded));
}

std::string saveStatusLabel(ImageSaveStatus status) {
  switch (status) {
    case ImageSaveStatus::Saved:
      return "保存済み";
    case ImageSaveStatus::Failed:
      return "保存失敗";
    case ImageSaveStatus::NotSaved:
      break;
  }
  return "未保存";
}

std::vector<DetailLine> outputDetailLines(const OutputFetchState& preview) {
  const OutputStatusText status = outputStatusText(preview.status);
  // Null when there is no picture yet, so each line below that reads the image tests it first. It
  // points into `preview` and must not outlive the call.
  const GeneratedImage* image = preview.image ? &*preview.image : nullptr;
  auto orDash = [](const std::string& s) { return s.empty() ? std::string("--") : s; };
  std::vector<DetailLine> lines;
  // The run's own message is more specific than the fixed label, which only fills in when the
  // message is empty.
  lines.push_back({"Status", preview.message.empty() ? status.label : preview.message});
  lines.push_back({"Prompt ID", shortPromptId(preview.promptId)});
  lines.push_back({"File", image ? orDash(image->filename) : "--"});
  std::string node = "--";
  // Node "9" of class "SaveImage" reads "9 / SaveImage", and without a class just "9". A class
  // without a node ID is not shown.
  if (image && !image->nodeId.empty()) node = image->nodeId + (image->nodeClass.empty() ? "" : " / " + image->nodeClass);
  lines.push_back({"Node", node});
  lines.push_back({"Used Seed", preview.usedSeed ? std::to_string(*preview.usedSeed) : "--"});
  lines.push_back({"Submitted", localDateTimeText(preview.submittedAt)});
  // With an image its own fetch time counts, even when that is empty and gives "--"; the run's
  // completion time is used only without an image.
  lines.push_back({"Fetched", localDateTimeText(image ? image->fetchedAt : preview.completedAt)});
  // A picture made here (the X/Y grid's) is not on ComfyUI: it has no /view path.
  const bool onComfy = image && !image->filename.empty() && image->source != "grid";
  // onComfy implies that an image exists, which is what allows the dereference.
  lines.push_back({"View", onComfy ? viewPathText(*image) : "--"});
  lines.push_back({"保存状態", saveStatusLabel(image ? image->save.status : ImageSaveStatus::NotSaved)});
  lines.push_back({"保存先", image ? orDash(image->save.directory) : "--"});
  lines.push_back({"保存ファイル", image ? orDash(image->save.fileName) : "--"});
  std::string path = "--";
  // The save message stands in for a missing path, so a reason given for a failed save appears on
  // this line.
  if (image) path = !image->save.fullPath.empty() ? image->save.fullPath : orDash(image->save.message);
  lines.push_back({"保存パス", path});
  // Added last and only for this error type, so the list has 12 lines normally and 13 with the
  // warning.
  if (preview.errorType && *preview.errorType == kClipMissingErrorType) {
    lines.push_back({"Model warning", "CLIPなし / Basic txt2img非対応の可能性"});
  }
  return lines;
}

ResultCardText resultCardText(const GeneratedImage& image) {
  ResultCardText t;
  t.checkpoint = image.checkpoint.value_or("");
  t.file = image.filename;
  t.promptId = "prompt_id " + shortPromptId(image.promptId);
  t.seed = "Used Seed " + (image.usedSeed ? std::to_string(*image.usedSeed) : std::string("--"));
  t.position = std::to_string(image.batchIndex) + " / " + std::to_string(image.batchTotal);
  // Saved wins over any message. Otherwise the message takes the place of the general label, so
  // the card can say what happened.
  t.saveState = image.save.status == ImageSaveStatus::Saved ? std::string("保存済み")
                : !image.save.message.empty() ? image.save.message
                                              : std::string("未保存");
  t.path = image.save.fullPath.empty() ? "保存パスなし" : image.save.fullPath;
  return t;
}

HistoryCardText historyCardText(const HistoryEntry& entry) {
  HistoryCardText t;
  // The entry's own checkpoint comes before the one recorded in its image; the title falls back to
  // the file name when the outcome is empty.
  const std::string checkpoint = entry.checkpoint.value_or(entry.image.checkpoint.value_or(""));
  t.title = checkpoint.empty() ? entry.image.filename : checkpoint;
  t.meta = localDateTimeText(entry.completedAt) + " · " + (entry.source.empty() ? "normal" : entry.source);
  t.badge = entry.usedSeed ? "Seed " + std::to_string(*entry.usedSeed) : std::string("完了");
  return t;
}

// Goes from hidden, to a text without a measurable bar, to a bar with a value. Each early return
// leaves `determinate` false and `value` 0, the defaults of the view.
JobProgressView jobProgressView(const std::optional<JobProgress>& progress, const OutputFetchState& preview,
                                bool running) {
  JobProgressView view;
  const bool waiting = preview.status == OutputStatus::Submitted || preview.status == OutputStatus::Polling;
  view.visible = running && waiting;
  if (!view.visible) return view;
  view.headline = preview.message;
  // Progress that carries another prompt ID belongs to a different job, and showing it would move
  // this job's bar by mistake.
  if (!progress || progress->promptId != preview.promptId) {
    // No socket news for this job: only /history will tell.
    view.detail = "ComfyUIの応答を待っています。";
    return view;
  }
  const JobProgress& p = *progress;
  if (p.phase == JobPhase::Queued) {
    // The position is the number of jobs ahead: 0 means next in line, 3 gives "前に 3 件", and an
    // absent one gives the general waiting text.
    view.detail = !p.queuePosition        ? "ComfyUIのキューで待機中です。"
                  : *p.queuePosition == 0 ? "キューの先頭です。まもなく開始します。"
                                          : "キュー待ち: 前に " + std::to_string(*p.queuePosition) + " 件";
    return view;
  }
  view.determinate = true;
  // Clamping keeps the bar in range whatever fraction is reported. A fraction of 0.4567 gives a
  // value of 457 here and 46 percent below.
  view.value = static_cast<int>(std::lround(std::clamp(p.fraction, 0.0, 1.0) * 1000));
  const int percent = static_cast<int>(std::lround(std::clamp(p.fraction, 0.0, 1.0) * 100));
  std::string detail;
  // Steps need both numbers and a positive maximum; failing that, the node is named if known. The
  // percentage is added in either case, as in "Step 12 / 20 · 全体 46%".
  if (p.value && p.max && *p.max > 0) {
    detail = "Step " + std::to_string(static_cast<long long>(std::lround(*p.value))) + " / " +
             std::to_string(static_cast<long long>(std::lround(*p.max)));
  } else if (!p.node.empty()) {
    detail = "Node " + p.node;
  }
  view.detail = (detail.empty() ? std::string() : detail + " · ") + "全体 " + std::to_string(percent) + "%";
  return view;
}

ValidationCardText validationCardText(const WorkflowValidation& v, bool detailsOpen) {
  ValidationCardText t;
  const std::size_t count = v.errors.size() + v.warnings.size() + v.infos.size();
  // The worst kind present sets the tone, and its first finding becomes the headline.
  // validationDetailRows relies on this same order.
  if (!v.errors.empty()) {
    t.tone = "error";
    t.headline = v.errors.front();
  } else if (!v.warnings.empty()) {
    t.tone = "warning";
    t.headline = v.warnings.front();
  } else if (!v.infos.empty()) {
    t.tone = "info";
    t.headline = v.infos.front();
  } else {
    t.tone = "success";
    t.headline = "生成できます。";
  }
  // The number includes the finding in the headline: two errors and one warning give "Details 3",
  // while the opened list has two rows.
  t.detailsButton = detailsOpen ? "Detailsを閉じる" : count == 0 ? "Details" : "Details " + std::to_string(count);
  return t;
}

std::vector<ValidationRow> validationDetailRows(const WorkflowValidation& v) {
  std::vector<ValidationRow> rows;
  bool headlineSkipped = false;
  // Errors, warnings and infos are walked in the order validationCardText uses for its headline,
  // so the first item met is the one shown there. If only one of the two orders changed, a finding
  // would vanish from the card and another would appear twice.
  for (const auto& [kind, items] : {std::pair{"error", &v.errors}, {"warning", &v.warnings}, {"info", &v.infos}}) {
    for (const std::string& item : *items) {
      if (!headlineSkipped) {
        headlineSkipped = true;  // the headline says it already
        continue;
      }
      rows.push_back({kind, item});
    }
  }
  return rows;
}

std::vector<std::string> submitCardLines(const std::optional<SubmissionRecord>& result, bool blocked,
                                         const std::string& reason) {
  if (!result) {
    // Before the first submission a given reason is the whole text. Blocked without a reason means
    // validation errors, so the user is pointed to those.
    if (blocked && !reason.empty()) return {reason};
    return {blocked ? "Generate前にValidationのerrorを確認してください。"
                    : "GenerateでWorkflow生成からComfyUI送信まで実行します。"};
  }
  std::vector<std::string> lines{"prompt_id: " + result->promptId, "送信時刻: " + localDateTimeText(result->submittedAt)};
  if (result->number) lines.push_back("queue number: " + std::to_string(static_cast<long long>(*result->number)));
  // The last submission stays listed; why the next cannot go comes first.
  if (blocked && !reason.empty()) lines.insert(lines.begin(), reason);
  return lines;
}

}  // namespace varnook::frontend
