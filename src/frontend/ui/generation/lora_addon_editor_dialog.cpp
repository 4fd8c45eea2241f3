/*
 * Builds a modal form for one LoRA's add-on and moves values between the widgets and plain data.
 * setAddon fills the form, fields() reads it back, and Save emits that result as a signal. Every
 * way of leaving emits closeRequested. The dialog neither stores anything nor hides itself, so its
 * owner must answer the signals.
 */
#include "frontend/ui/generation/lora_addon_editor_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/text/unicode_text.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

}  // namespace

LoraAddonEditorDialog::LoraAddonEditorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("addonEditor");
  setWindowTitle("LoRA Prompt Addon Editor");
  setAccessibleName("LoRA Prompt Addon Editor");
  setModal(true);
  setMinimumWidth(520);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 18, 22, 18);
  layout->setSpacing(8);

  auto* head = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Prompt Addon編集", "eyebrow", this));
  title_ = makeLabel({}, "cardTitle", this);
  titles->addWidget(title_);
  head->addLayout(titles, 1);
  auto* close = new QPushButton("Close", this);
  close->setAccessibleName("Close");
  head->addWidget(close, 0, Qt::AlignTop);
  layout->addLayout(head);

  // Adds a caption above its widget and reuses the text as the accessible name, so the two cannot
  // drift apart. Call order is the order on screen.
  auto field = [&](const char* caption, QWidget* w) {
    layout->addWidget(makeLabel(caption, "caption", this));
    w->setAccessibleName(caption);
    layout->addWidget(w);
  };
  label_ = new QLineEdit(this);
  field("Display Label", label_);
  triggers_ = new QLineEdit(this);
  triggers_->setPlaceholderText("tesvel_person, lavender gray eyes");
  field("Trigger Words", triggers_);
  positive_ = new QPlainTextEdit(this);
  positive_->setFixedHeight(84);
  field("Positive Addon", positive_);
  negative_ = new QLineEdit(this);
  negative_->setPlaceholderText("必要な場合のみ入力");
  field("Negative Addon", negative_);
  memo_ = new QLineEdit(this);
  memo_->setPlaceholderText("例: 強度0.7前後。通常SDXL系で使用。");
  field("Memo", memo_);
  enabled_ = new QCheckBox("Enabled", this);
  enabled_->setAccessibleName("Enabled");
  layout->addWidget(enabled_);
  layout->addWidget(makeLabel("このLoRAのPrompt Addonを自動合成します。", "small", this));

  auto* buttons = new QHBoxLayout();
  reset_ = new QPushButton("Reset to Auto", this);
  reset_->setObjectName("danger");
  cancel_ = new QPushButton("Cancel", this);
  save_ = new QPushButton("Save", this);
  save_->setObjectName("primary");
  // Enter in a one-line field triggers Save, while in the multi-line Positive Addon it starts a
  // new line.
  save_->setDefault(true);
  buttons->addWidget(reset_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addSpacing(6);
  layout->addLayout(buttons);

  connect(close, &QPushButton::clicked, this, &LoraAddonEditorDialog::closeRequested);
  connect(cancel_, &QPushButton::clicked, this, &LoraAddonEditorDialog::closeRequested);
  connect(reset_, &QPushButton::clicked, this, &LoraAddonEditorDialog::resetRequested);
  // Reads the fields at the moment of the click, so the signal carries the latest typing.
  connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(fields()); });
}

// QDialog calls this for Escape and for the window's close box. The base version is not called, so
// the dialog stays open until the owner hides it.
void LoraAddonEditorDialog::reject() { emit closeRequested(); }

void LoraAddonEditorDialog::setAddon(const PromptAddon& addon) {
  // An equal add-on leaves the form alone, so repeated calls do not wipe text the user is still
  // typing.
  if (shown_ && *shown_ == addon) return;
  shown_ = addon;
  // The title prefers the file name and falls back to the label when the file name is absent or
  // empty.
  title_->setText(toQString(addon.loraFileName && !addon.loraFileName->empty() ? *addon.loraFileName : addon.label));
  const LoraAddonEditorFields f = editorFieldsFor(addon);
  label_->setText(toQString(f.displayLabel));
  triggers_->setText(toQString(f.triggerWords));
  positive_->setPlainText(toQString(f.positiveAddon));
  negative_->setText(toQString(f.negativeAddon));
  memo_->setText(toQString(f.memo));
  enabled_->setChecked(f.enabled);
}

// Returns the text exactly as typed, without trimming or checking, so blank fields come back as
// empty strings.
LoraAddonEditorFields LoraAddonEditorDialog::fields() const {
  LoraAddonEditorFields f;
  f.displayLabel = fromQString(label_->text());
  f.triggerWords = fromQString(triggers_->text());
  f.positiveAddon = fromQString(positive_->toPlainText());
  f.negativeAddon = fromQString(negative_->text());
  f.memo = fromQString(memo_->text());
  f.enabled = enabled_->isChecked();
  return f;
}

}  // namespace varnook::frontend
