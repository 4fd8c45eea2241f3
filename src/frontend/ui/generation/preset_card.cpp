/*
 * Draws the state held by PresetController and passes the user's actions back to it. The
 * constructor builds the widgets once, with empty labels, and render fills them from the
 * controller at the end of construction and on both of its change signals. Clicks call the
 * controller directly and change nothing here themselves. Two parts are guarded by remembered
 * values: the selector is rebuilt only when its signature changes, and the name field is
 * overwritten only when the selection or its name does.
 */
#include "frontend/ui/generation/preset_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>

#include "base/text/unicode_text.h"
#include "frontend/generation/output_texts.h"
#include "frontend/generation/presets.h"
#include "frontend/generation/preset_controller.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// Rounds to one decimal and drops a zero decimal: 7.5 stays "7.5", while 7.0 and 7.04 both give
// "7".
std::string numberText(double v) {
  QString s = QString::number(v, 'f', 1);
  if (s.endsWith(".0")) s.chop(2);
  return fromQString(s);
}

}  // namespace

PresetCard::PresetCard(PresetController* presets, QWidget* parent)
    : CardWidget("Preset / Profile", "Presets", parent), presets_(presets) {
  count_ = makeLabel({}, "pill", this, false);
  auto* head = new QHBoxLayout();
  head->addStretch(1);
  head->addWidget(count_);
  body()->addLayout(head);

  body()->addWidget(makeLabel("Preset", "caption", this));
  selector_ = new QComboBox(this);
  selector_->setAccessibleName("Preset");
  // QComboBox emits activated only when the user picks a row, so setting the index in render does
  // not select a preset again. Group headings and the placeholder carry no id and are ignored
  // here.
  connect(selector_, &QComboBox::activated, this, [this](int index) {
    const QString id = selector_->itemData(index).toString();
    if (!id.isEmpty()) presets_->select(fromQString(id));
  });
  body()->addWidget(selector_);
  body()->addWidget(makeLabel("Preset名", "caption", this));
  name_ = new QLineEdit(this);
  name_->setPlaceholderText("Preset name");
  name_->setAccessibleName("Preset名");
  body()->addWidget(name_);

  auto* summary = new QFrame(this);
  summary->setObjectName("subPanel");
  auto* s = new QVBoxLayout(summary);
  s->setContentsMargins(12, 10, 12, 10);
  s->setSpacing(4);
  summaryName_ = makeLabel({}, "strong", summary);
  summaryLine_ = makeLabel({}, "mono", summary);
  badges_ = makeLabel({}, "badgeRow", summary);
  // render writes HTML spans into this label, so the format is set explicitly.
  badges_->setTextFormat(Qt::RichText);
  updated_ = makeLabel({}, "small", summary);
  for (QLabel* l : {summaryName_, summaryLine_, badges_, updated_}) s->addWidget(l);
  body()->addWidget(summary);

  verdict_ = new QFrame(this);
  verdict_->setObjectName("verdictBox");
  auto* v = new QVBoxLayout(verdict_);
  v->setContentsMargins(12, 8, 12, 8);
  verdictTitle_ = makeLabel({}, "strong", verdict_);
  verdictText_ = makeLabel({}, "muted", verdict_);
  v->addWidget(verdictTitle_);
  v->addWidget(verdictText_);
  body()->addWidget(verdict_);

  auto* grid = new QGridLayout();
  grid->setSpacing(6);
  // Places an action button on a grid of six columns: a span of 3 gives two buttons to a row, a
  // span of 2 gives three. Each button is also listed in buttons_, where button() looks it up.
  auto add = [&](const char* text, int row, int col, int span, std::function<void()> onClick,
                 const char* objectName = "small") {
    auto* b = new QPushButton(text, this);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, std::move(onClick));
    grid->addWidget(b, row, col, 1, span);
    buttons_ << b;
  };
  add("適用", 0, 0, 3, [this] { presets_->applySelected(); }, "primary");
  // The name is read from the field at the moment of the click, so what the user has typed but not
  // yet saved is what the controller receives.
  add("現在設定を保存", 0, 3, 3, [this] { presets_->saveFromCurrent(fromQString(name_->text())); });
  add("名前変更", 1, 0, 2, [this] { presets_->renameSelected(fromQString(name_->text())); });
  add("複製", 1, 2, 2, [this] { presets_->duplicateSelected(); });
  add("削除", 1, 4, 2, [this] { presets_->deleteSelected(); }, "danger");
  add("Export Presets", 2, 0, 3, [this] { presets_->exportAll(); });
  add("Import Presets", 2, 3, 3, [this] { presets_->importFromFile(); });
  body()->addLayout(grid);

  connect(presets_, &PresetController::changed, this, &PresetCard::render);
  connect(presets_, &PresetController::inputsChanged, this, &PresetCard::render);
  // Must come last: render writes to the labels, selector and verdict box created above.
  render();
}

// Matches the full visible text, so changing a button's caption also changes the key it is found
// by. Returns null when no button has that text.
QPushButton* PresetCard::button(const QString& text) const {
  for (QPushButton* b : buttons_) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

void PresetCard::render() {
  const std::vector<Preset>& presets = presets_->presets();
  const std::string& selectedId = presets_->selectedId();
  const GenerationMode mode = presets_->mode();
  const Preset* selected = findPreset(presets, selectedId);
  setLabelText(count_, QString::number(presets.size()) + " saved");

  // The selector: presets that fit the mode, then the rest.
  std::string sig = generationModeId(mode) + "|" + selectedId;
  // The signature covers what the list displays or depends on: the mode, the selection, and each
  // preset's id, name and mode. A change to a preset's steps, for example, leaves the list as it
  // is and only refreshes the summary.
  for (const Preset& p : presets) sig += "|" + p.id + ":" + p.name + ":" + generationModeId(p.generationMode);
  if (sig != listSignature_) {
    listSignature_ = sig;
    // Clearing and refilling moves the current index; the blocker keeps the selector from
    // signalling that until this block ends.
    const QSignalBlocker block(selector_);
    selector_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(selector_->model());
    if (presets.empty()) {
      selector_->addItem("Presetなし");
    } else {
      // Adds the heading only when the first matching preset turns up, so a group without presets
      // leaves no heading. The heading is disabled so it cannot be picked, which needs the combo
      // box's standard item model.
      auto group = [&](const QString& title, bool fits) {
        bool any = false;
        for (const Preset& p : presets) {
          if (presetFitsMode(p, mode) != fits) continue;
          if (!any) {
            selector_->addItem(title);
            if (model) model->item(selector_->count() - 1)->setEnabled(false);
            any = true;
          }
          selector_->addItem(toQString("  " + p.name + " [" + presetModeLabel(p.generationMode) + "]"),
                             toQString(p.id));
        }
      };
      group(toQString(presetModeLabel(mode)) + " Mode", true);
      group("Other Mode", false);
    }
    // findData returns -1 when the selected id is not in the list; max turns that into row 0,
    // which is a heading or the placeholder.
    selector_->setCurrentIndex(std::max(0, selector_->findData(toQString(selectedId))));
  }

  // The name field follows the selection and its name.
  const std::string name = selected ? selected->name : "New Preset";
  // Without this check each render would put the stored name back and wipe out what the user is
  // typing. The text is replaced only when another preset is selected or the selected one gets a
  // new name.
  if (selectedId != shownSelection_ || name != shownName_) {
    shownSelection_ = selectedId;
    shownName_ = name;
    name_->setText(toQString(name));
  }

  setLabelText(summaryName_, selected ? toQString(selected->name) : "No Preset");
  if (selected) {
    const WorkflowSettings& w = selected->workflow;
    const std::string label = templateById(w.template_id).label;
    setLabelText(summaryLine_, toQString(label + " / " + std::to_string(w.width) + "x" + std::to_string(w.height) + " / " +
                                    std::to_string(w.steps) + " steps / CFG " + numberText(w.cfg)));
    // The template label is escaped because this string is shown as HTML, where a "<" in it would
    // be read as markup.
    QString chips = "<span style='color:#c9bcff'>Mode: " + toQString(presetModeLabel(selected->generationMode)) +
                    "</span> &nbsp;·&nbsp; <span style='color:#c9bcff'>Template: " + toQString(label).toHtmlEscaped() +
                    "</span>";
    if (!presetModeMismatch(*selected, mode).empty()) {
      chips += " &nbsp;·&nbsp; <span style='color:#ffc857;font-weight:600'>Mode mismatch</span>";
    }
    setLabelText(badges_, chips);
    const std::string updated = selected->updatedAt.empty() ? "--" : localDateTimeText(selected->updatedAt);
    setLabelText(updated_, toQString("Updated: " + updated + " / Prompt: " +
                                (text::isBlank(selected->positivePrompt) ? "empty" : "saved")));
  } else {
    setLabelText(summaryLine_, "Presetがありません。");
    setLabelText(badges_, {});
    setLabelText(updated_, {});
  }
  badges_->setVisible(selected != nullptr);
  updated_->setVisible(selected != nullptr);

  // The verdict.
  const WorkflowValidation v = presets_->selectedValidation();
  // The box shows the most severe kind present and only its first message: with one error and two
  // warnings, the title is "Preset error" and the text is that error. Since at least one list is
  // not empty here, front() on infos is reached only when infos has an entry.
  const bool show = selected && (!v.errors.empty() || !v.warnings.empty() || !v.infos.empty());
  verdict_->setVisible(show);
  if (show) {
    const char* tone = !v.errors.empty() ? "error" : !v.warnings.empty() ? "warning" : "info";
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes, so the box is unpolished and polished to pick up the new tone. This is skipped
    // while the tone stays the same.
    if (verdict_->property("tone").toString() != tone) {
      verdict_->setProperty("tone", tone);
      verdict_->style()->unpolish(verdict_);
      verdict_->style()->polish(verdict_);
    }
    setLabelText(verdictTitle_, !v.errors.empty() ? "Preset error" : !v.warnings.empty() ? "Preset warning" : "Preset info");
    setLabelText(verdictText_, toQString(!v.errors.empty()     ? v.errors.front()
                                    : !v.warnings.empty() ? v.warnings.front()
                                                          : v.infos.front()));
  }
}

}  // namespace varnook::frontend
