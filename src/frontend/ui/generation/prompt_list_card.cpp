/*
 * Lets the user choose or drop a prompt list file, then shows its counts, problems and status and
 * offers to run it. Buttons and drops only send requests to the list controller, except Stop,
 * which goes straight to the generation controller. A changed signal from the list controller or a
 * state change in generation leads back to render(), which rebuilds the whole display from their
 * current state. The card keeps no copy of that state, so its widgets are right only after a
 * render.
 */
#include "frontend/ui/generation/prompt_list_card.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>

#include "base/text/unicode_text.h"
#include "frontend/generation/prompt_list_plan.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// Keeps the local files whose path looks like a prompt list, in drop order. Null mime data, web
// URLs and other file types all end in an empty result, which dragEnterEvent() takes as a refusal.
std::vector<std::string> droppedListFiles(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    std::string path = fromQString(url.toLocalFile());
    if (looksLikePromptListFile(path)) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

// The controller is created as a child of this card, so Qt deletes it along with the card.
PromptListCard::PromptListCard(GenerationController* generation, std::shared_ptr<TaskRunner> tasks,
                               std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : CardWidget("プロンプトリスト", "Prompt List", parent),
      controller_(new PromptListController(generation, std::move(tasks), std::move(dialogs), this)) {
  setAcceptDrops(true);
  body()->addWidget(makeLabel("1行に1つのプロンプト（またはJSON lines）を書いたファイルを、1つのキューとして順に生成します。"
                              "各行にも自動補助Promptを加え、送信前に全行を検証します。",
                              "muted", this));

  auto* pick = new QHBoxLayout();
  choose_ = new QPushButton("リストを選択…", this);
  choose_->setAccessibleName("プロンプトリストを選択");
  reload_ = new QPushButton("再読み込み", this);
  pick->addWidget(choose_, 1);
  pick->addWidget(reload_);
  body()->addLayout(pick);

  file_ = makeClippedLabel({}, "strong", this, false);
  counts_ = makeLabel({}, "pill", this, false);
  auto* fileRow = new QHBoxLayout();
  fileRow->addWidget(file_, 1);
  fileRow->addWidget(counts_, 0, Qt::AlignRight | Qt::AlignVCenter);
  body()->addLayout(fileRow);
  problems_ = makeLabel({}, "errorText", this);
  // Plain text keeps angle brackets in a message as typed; with automatic detection the label
  // could read them as markup.
  problems_->setTextFormat(Qt::PlainText);
  body()->addWidget(problems_);
  status_ = makeLabel({}, "muted", this);
  body()->addWidget(status_);

  auto* buttons = new QHBoxLayout();
  run_ = new QPushButton("リストを実行", this);
  run_->setObjectName("primary");
  run_->setMinimumHeight(38);
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("danger");
  buttons->addWidget(run_, 1);
  buttons->addWidget(stop_);
  body()->addLayout(buttons);

  connect(choose_, &QPushButton::clicked, controller_, &PromptListController::choose);
  connect(reload_, &QPushButton::clicked, controller_, &PromptListController::reload);
  connect(run_, &QPushButton::clicked, controller_, &PromptListController::run);
  connect(stop_, &QPushButton::clicked, &controller_->generation(), &GenerationController::stop);
  // The display depends on both objects: the list state comes from one, the progress message and
  // the running flag from the other. Either signal therefore redraws everything.
  connect(controller_, &PromptListController::changed, this, &PromptListCard::render);
  connect(&controller_->generation(), &GenerationController::stateChanged, this, &PromptListCard::render);
  render();
}

// Qt delivers a drop only where the drag was accepted, so a drag with no usable file is turned
// away here.
void PromptListCard::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedListFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

// The files are filtered again from the drop's own data, and the action is accepted only if the
// controller takes them.
void PromptListCard::dropEvent(QDropEvent* event) {
  if (controller_->loadDropped(droppedListFiles(event->mimeData()))) event->acceptProposedAction();
}

void PromptListCard::render() {
  const PromptListState& s = controller_->state();
  const bool chosen = !s.path.empty();
  file_->setVisible(chosen);
  counts_->setVisible(s.loaded && s.lineCount > 0);
  if (chosen) {
    setLabelText(file_, QFileInfo(toQString(s.path)).fileName());
    file_->setToolTip(toQString(s.path));
  }
  if (s.loaded) {
    setLabelText(counts_, promptListCountText(s.lineCount, s.itemCount));
  }
  const std::string problems = promptListProblemsText(s.problems, s.problemCount);
  problems_->setVisible(!problems.empty());
  setLabelText(problems_, problems);

  const GenerationController& generation = controller_->generation();
  const GenerateReadiness ready = controller_->readiness();
  std::string status;
  // The first matching case wins, so the order matters: a running list shows progress even though
  // it is also chosen and loaded. A list that is ok but can't start shows the readiness reason,
  // while a loaded one with problems asks for a reload. A chosen file that is neither loading nor
  // loaded matches nothing, which leaves the status empty and hides its label.
  if (s.running) {
    const std::string& message = generation.output().preview.message;
    status = "実行中: " + (message.empty() ? std::string("送信準備中です。") : message);
  } else if (s.loading) {
    status = "プロンプトリストを確認中です。";
  } else if (!chosen) {
    status = "リストを選択するか、.txt / .jsonl をここへドロップしてください。";
  } else if (ready.enabled) {
    status = "送信前に各行をもう一度検証してから、" + groupedNumber(static_cast<std::int64_t>(s.itemCount)) +
             " 件を順に生成します。";
  } else if (s.ok()) {
    status = ready.reason;
  } else if (s.loaded) {
    status = "問題を直して「再読み込み」してください。";
  }
  setLabelText(status_, status);
  status_->setVisible(!status.empty());

  choose_->setEnabled(!s.running);
  reload_->setEnabled(chosen && !s.running && !s.loading);
  run_->setEnabled(ready.enabled);
  run_->setText(s.running ? "リスト実行中..." : "リストを実行");
  run_->setToolTip(ready.enabled ? QString() : toQString(ready.reason));
  stop_->setVisible(s.running);
  // Stop shows for the whole list run but can be pressed only while generation itself is running.
  stop_->setEnabled(s.running && generation.running());
}

}  // namespace varnook::frontend
