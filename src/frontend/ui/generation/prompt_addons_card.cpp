/*
 * Lists the prompt addons with a tick each, and shows how long the prompts become once the addons
 * are merged in. Ticks and Edit buttons call PromptController, and its change signals run render.
 * render rebuilds the rows only if the addon list differs from shown_, but refreshes the active
 * count, the lengths and the editor dialog each time. shown_, ticks_ and edits_ run in parallel,
 * one entry per row, and must be filled and cleared together.
 */
#include "frontend/ui/generation/prompt_addons_card.h"

#include <QHBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/shell/settings_view_model.h"
#include "frontend/generation/prompt_controller.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/generation/lora_addon_editor_dialog.h"

namespace varnook::frontend {

using text::toQString;

namespace {

}  // namespace

PromptAddonsCard::PromptAddonsCard(PromptController* controller, QWidget* parent)
    : QFrame(parent), controller_(controller) {
  setObjectName("card");
  setAccessibleName("Auto Prompt Addons");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 16);
  layout->setSpacing(8);
  auto* head = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Auto Prompt Addons", "eyebrow", this, false));
  titles->addWidget(makeLabel("自動補助Prompt", "cardTitle", this, false));
  head->addLayout(titles, 1);
  active_ = makeLabel({}, "badge", this, false);
  head->addWidget(active_, 0, Qt::AlignTop);
  layout->addLayout(head);
  rows_ = new QVBoxLayout();
  rows_->setSpacing(6);
  layout->addLayout(rows_);
  auto* lengths = new QHBoxLayout();
  positiveLength_ = makeLabel({}, "small", this, false);
  negativeLength_ = makeLabel({}, "small", this, false);
  lengths->addWidget(positiveLength_);
  lengths->addStretch(1);
  lengths->addWidget(negativeLength_);
  layout->addLayout(lengths);

  connect(controller_, &PromptController::changed, this, &PromptAddonsCard::render);
  connect(controller_, &PromptController::inputsChanged, this, &PromptAddonsCard::render);
  render();
}

QCheckBox* PromptAddonsCard::tickFor(const std::string& id) const {
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i].id == id) return ticks_[i];
  }
  return nullptr;
}

// Returns null for an unknown id and also for an addon that is not a LoRA, whose entry in edits_
// is null.
QPushButton* PromptAddonsCard::editButtonFor(const std::string& id) const {
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i].id == id) return edits_[i];
  }
  return nullptr;
}

void PromptAddonsCard::render() {
  const std::vector<PromptAddon> addons = controller_->promptAddons();
  // Compares whole addons, so a changed label or tick rebuilds the rows too, while editing the
  // prompt text alone leaves them in place.
  if (addons != shown_) {
    shown_ = addons;
    while (QLayoutItem* item = rows_->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();  // gone from the next paint, not only after the event loop
        // Deletion is deferred because a row may be replaced while its own tick or button is still
        // delivering a signal. takeAt hands over the layout item but not the widget, so the two
        // are freed separately.
        w->deleteLater();
      }
      delete item;
    }
    ticks_.clear();
    edits_.clear();
    for (const PromptAddon& addon : addons) {
      auto* row = new QFrame(this);
      row->setObjectName("addonRow");
      row->setProperty("ticked", addon.enabled);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(10, 8, 10, 8);
      h->setSpacing(10);
      auto* tick = new QCheckBox(row);
      // Set before toggled is connected below, so building a row does not report a tick to the
      // controller.
      tick->setChecked(addon.enabled);
      tick->setAccessibleName(toQString(addon.label));
      h->addWidget(tick, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout();
      texts->setSpacing(2);
      auto* top = new QHBoxLayout();
      top->setSpacing(6);
      top->addWidget(makeLabel(addon.isLora() ? "LoRA" : "Mode", "sourceTag", row, false));
      top->addWidget(makeLabel(toQString(addon.label), "strong", row), 1);
      texts->addLayout(top);
      texts->addWidget(makeLabel(toQString(promptAddonSummary(addon)), "small", row));
      h->addLayout(texts, 1);
      QPushButton* edit = nullptr;
      if (addon.isLora()) {
        edit = new QPushButton("Edit", row);
        edit->setObjectName("smallButton");
        edit->setAccessibleName("Edit " + toQString(addon.label));
        h->addWidget(edit, 0, Qt::AlignTop);
        // The handlers keep a copy of the id, since addon refers into a local list that is gone
        // when render returns.
        const std::string id = addon.id;
        connect(edit, &QPushButton::clicked, this, [this, id] { controller_->openAddonEditor(id); });
      }
      const std::string id = addon.id;
      connect(tick, &QCheckBox::toggled, this, [this, id](bool on) { controller_->setAddonTick(id, on); });
      rows_->addWidget(row);
      ticks_.push_back(tick);
      // Pushed even when null, so that an index means the same row in edits_, ticks_ and shown_.
      edits_.push_back(edit);
    }
  }
  active_->setText(QString::number(activePromptAddonCount(addons)) + " active");
  // The lengths are those of the composed prompts, not of the typed text. QString::size counts
  // UTF-16 units, so an emoji outside the basic plane counts as two.
  const ComposedPrompts final = composePrompts(controller_->positive(), controller_->negative(), addons);
  positiveLength_->setText("送信用 Positive  " + toQString(charsText(toQString(final.positive).size())));
  negativeLength_->setText("送信用 Negative  " + toQString(charsText(toQString(final.negative).size())));
  renderEditor(addons);
}

// Makes the dialog follow the controller's editing id. With no id, or one that is no longer in the
// list, an open dialog is hidden; otherwise it receives the current addon on each render.
void PromptAddonsCard::renderEditor(const std::vector<PromptAddon>& addons) {
  const std::optional<std::string>& editing = controller_->editingAddonId();
  const PromptAddon* addon = nullptr;
  if (editing) {
    for (const PromptAddon& a : addons) {
      if (a.id == *editing) addon = &a;
    }
  }
  if (!addon) {
    if (editor_ && editor_->isVisible()) editor_->hide();
    return;
  }
  // Created on first use and then kept, so the three signals are connected once. By then window()
  // can give the top-level window as parent.
  if (!editor_) {
    editor_ = new LoraAddonEditorDialog(window());
    connect(editor_, &LoraAddonEditorDialog::saveRequested, controller_, &PromptController::saveAddonEditor);
    connect(editor_, &LoraAddonEditorDialog::resetRequested, controller_, &PromptController::resetAddonToAuto);
    connect(editor_, &LoraAddonEditorDialog::closeRequested, controller_, &PromptController::closeAddonEditor);
  }
  editor_->setAddon(*addon);
  // open() returns at once and leaves the event loop running, so render is not held up while the
  // dialog is shown.
  if (!editor_->isVisible()) editor_->open();
}

}  // namespace varnook::frontend
