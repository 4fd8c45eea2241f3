/*
 * Shows the generation record that matches the current image and lets the user restore all of it
 * or one part. The history controller owns the candidate; this card reads it afresh on each render
 * and each click, and keeps only label texts. A restore passes the chosen scope and a copy of the
 * record to the controller, while closing clears the candidate. The controller's changed signal
 * then brings render() back, which hides the card when no candidate is left.
 */
#include "frontend/ui/generation/restore_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/output_texts.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/generation/history_controller.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {
namespace {

using text::toQString;

// Every source other than "internal_json" reads as recent history, an unknown one included.
QString sourceText(const std::string& source) {
  return source == "internal_json" ? "Internal generation_history.json" : "Recent history";
}

// An id that does not parse is shown as it stands, so a record with an unfamiliar mode still tells
// the user something; an empty one becomes "--".
QString modeText(const std::string& id) {
  if (const auto mode = parseGenerationMode(id)) return toQString(generationModeInfo(*mode).label);
  return toQString(id.empty() ? "--" : id);
}

QString workflowText(const std::string& id) {
  return isWorkflowTemplateId(id) ? toQString(templateById(id).label) : toQString(id.empty() ? "--" : id);
}

// A stored seed may be a JSON string or a number. The string is taken out with get, since dump()
// would put quotes around it: "42" and 42 both show as 42. Null or any other type gives "--".
QString seedText(const Json& seed) {
  if (seed.is_string()) return toQString(seed.get<std::string>());
  if (seed.is_number()) return toQString(seed.dump());
  return "--";
}

}  // namespace

RestoreCard::RestoreCard(HistoryController* history, QWidget* parent) : QWidget(parent), history_(history) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardWidget("生成情報から復元できます", "Generation Metadata detected", this);
  card->setProperty("accent", "restore");
  outer->addWidget(card);
  source_ = makeLabel({}, "sourceTag", card, false);
  card->body()->addWidget(source_, 0, Qt::AlignLeft);
  card->body()->addWidget(makeLabel("この画像にはアプリ生成履歴と一致する情報があります。画像解析ではなく、"
                                    "保存済みのPrompt / Settings / Workflowから復元できます。",
                                    "muted", card));

  auto* fields = new QWidget(card);
  auto* grid = new QGridLayout(fields);
  grid->setContentsMargins(0, 2, 0, 2);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(4);
  int row = 0;
  // Each pair holds the address of a member pointer, so the loop creates the value label and
  // stores it in that member. The row number advances only after the value is placed, which keeps
  // caption and value on the same row. fieldValue() repeats these names and must be changed with
  // them.
  for (auto [name, value] : {std::pair{"File", &file_}, std::pair{"Mode", &mode_}, std::pair{"Workflow", &workflow_},
                             std::pair{"Seed", &seed_}, std::pair{"Created", &created_}}) {
    grid->addWidget(makeLabel(name, "caption", fields, false), row, 0, Qt::AlignTop);
    *value = makeClippedLabel({}, "strong", fields);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(*value, row++, 1);
  }
  grid->setColumnStretch(1, 1);
  card->body()->addWidget(fields);

  auto makeButton = [card](const QString& text, const char* objectName) {
    auto* b = new QPushButton(text, card);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
  };
  auto* all = makeButton("すべて復元", "primary");
  card->body()->addWidget(all);
  auto* parts = new QGridLayout();
  parts->setSpacing(8);
  // button() finds a button by its exact text, so changing a caption here also changes what its
  // callers must pass.
  auto* prompts = makeButton("Promptを復元", "");
  auto* settings = makeButton("Settingsを復元", "");
  auto* workflow = makeButton("Workflowを復元", "");
  auto* analyze = makeButton("通常の画像解析を行う", "");
  auto* close = makeButton("閉じる", "");
  parts->addWidget(prompts, 0, 0);
  parts->addWidget(settings, 0, 1);
  parts->addWidget(workflow, 1, 0);
  parts->addWidget(close, 1, 1);
  parts->addWidget(analyze, 2, 0, 1, 2);
  card->body()->addLayout(parts);
  card->body()->addWidget(makeLabel("外部画像やmetadataなし画像は Prompt Restore ではなく、"
                                    "Visual Prompt Draft / Image-to-Prompt Assist として再構築します。",
                                    "small", card));

  // The candidate is looked up at click time rather than captured, as it can change while the card
  // exists. With none left, the click does nothing.
  auto restore = [this](RestoreScope scope) {
    const auto& candidate = history_->restoreCandidate();
    if (!candidate) return;
    const GenerationRecord record = candidate->record;  // the restore may drop the candidate
    history_->restoreFromRecord(scope, record);
  };
  connect(all, &QPushButton::clicked, this, [restore] { restore(RestoreScope::All); });
  connect(prompts, &QPushButton::clicked, this, [restore] { restore(RestoreScope::Prompts); });
  connect(settings, &QPushButton::clicked, this, [restore] { restore(RestoreScope::Settings); });
  connect(workflow, &QPushButton::clicked, this, [restore] { restore(RestoreScope::Workflow); });
  connect(analyze, &QPushButton::clicked, history_, &HistoryController::analyzeInstead);
  // Nothing is hidden here; the card disappears when render() next finds no candidate.
  connect(close, &QPushButton::clicked, this, [this] { history_->setRestoreCandidate(std::nullopt); });
  connect(history_, &HistoryController::changed, this, &RestoreCard::render);
  render();
}

// Searches all descendants, because the buttons belong to the inner card and not to this widget.
// The first exact match is returned, or null if there is none.
QPushButton* RestoreCard::button(const QString& text) const {
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Reads the text on display, not the record. An unknown label gives a null string.
QString RestoreCard::fieldValue(const QString& label) const {
  for (auto [name, value] : {std::pair{"File", file_}, std::pair{"Mode", mode_}, std::pair{"Workflow", workflow_},
                             std::pair{"Seed", seed_}, std::pair{"Created", created_}}) {
    if (label == name) return value->text();
  }
  return {};
}

void RestoreCard::render() {
  const auto& candidate = history_->restoreCandidate();
  setVisible(candidate.has_value());
  // Returning here leaves the previous record's texts in the hidden labels, so fieldValue() can
  // still return them after the candidate has gone.
  if (!candidate) return;
  const GenerationRecord& r = candidate->record;
  setLabelText(source_, sourceText(candidate->source));
  setLabelText(file_, toQString(r.outputFilename));
  // The tooltip gives the full output path, or the file name again when the record has no path.
  file_->setToolTip(toQString(r.outputPath.value_or(r.outputFilename)));
  setLabelText(mode_, modeText(r.generationMode));
  setLabelText(workflow_, workflowText(r.workflowTemplate));
  setLabelText(seed_, seedText(r.seed));
  setLabelText(created_, localDateTimeText(r.createdAt));
}

}  // namespace varnook::frontend
