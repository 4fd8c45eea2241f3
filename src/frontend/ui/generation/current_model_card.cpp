/*
 * Shows which checkpoint, LoRAs and VAE the settings select, with a button on each LoRA row to
 * edit its prompt add-on. The constructor builds the widgets once, and render() fills them from a
 * single CurrentModelTexts worked out from the configuration, the model library and the prompt
 * add-ons. It runs at the end of construction and again on change signals from either controller.
 * The texts stay in shown_, where the edit buttons later find the add-on that is on screen.
 */
#include "frontend/ui/generation/current_model_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <tuple>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/config_controller.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/prompt_controller.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::toQString;

namespace {

// Style sheet rules that depend on a property are matched when a widget is polished, so after a
// property change the old look would stay without this.
void restyle(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

// An empty list gives an empty string. missingLines() relies on the line break used here to split
// the text again.
QString joined(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& l : lines) list << toQString(l);
  return list.join('\n');
}

}  // namespace

CurrentModelCard::CurrentModelCard(ConfigController* config, PromptController* prompts, QWidget* parent)
    : QFrame(parent), config_(config), prompts_(prompts) {
  setObjectName("card");
  setAccessibleName("Current Model");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 16);
  layout->setSpacing(8);
  auto* head = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Current Model", "eyebrow", this, false));
  titles->addWidget(makeLabel("現在のモデル選択", "cardTitle", this, false));
  head->addLayout(titles, 1);
  connection_ = makeLabel({}, "statusBadge", this, false);
  head->addWidget(connection_, 0, Qt::AlignTop);
  layout->addLayout(head);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);
  int row = 0;
  auto addRow = [&](const char* caption, QWidget* value) {
    grid->addWidget(makeLabel(caption, "caption", this, false), row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    ++row;
  };

  // The name, its badge and the notes share one container, because a grid row takes a single value
  // widget.
  auto* checkpointBox = new QWidget(this);
  auto* cb = new QVBoxLayout(checkpointBox);
  cb->setContentsMargins(0, 0, 0, 0);
  cb->setSpacing(3);
  auto* cpRow = new QHBoxLayout();
  checkpoint_ = makeLabel({}, "strong", checkpointBox);
  family_ = makeLabel({}, "badge", checkpointBox, false);
  cpRow->addWidget(checkpoint_, 1);
  cpRow->addWidget(family_, 0, Qt::AlignTop);
  cb->addLayout(cpRow);
  checkpointNotes_ = makeLabel({}, "warningSmall", checkpointBox);
  cb->addWidget(checkpointNotes_);
  addRow("Checkpoint", checkpointBox);

  // Takes the member pointers by reference and assigns them, so one lambda builds both LoRA rows.
  // The box belongs to the card through its parent.
  auto loraBox = [this](QLabel*& line, QLabel*& badge, QPushButton*& button, const char* name) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    line = makeLabel({}, "mono", box);
    v->addWidget(line);
    auto* h = new QHBoxLayout();
    badge = makeLabel({}, "statusBadge", box, false);
    button = new QPushButton("Edit Addon", box);
    button->setObjectName("smallButton");
    // Both buttons read "Edit Addon", so the accessible name adds the row to tell them apart.
    button->setAccessibleName(QString(name) + " Edit Addon");
    h->addWidget(badge);
    h->addStretch(1);
    h->addWidget(button);
    v->addLayout(h);
    return box;
  };
  addRow("Detail LoRA", loraBox(detail_, detailBadge_, editDetail_, "Detail LoRA"));
  addRow("Character LoRA", loraBox(character_, characterBadge_, editCharacter_, "Character LoRA"));
  vae_ = makeLabel({}, "mono", this);
  addRow("VAE", vae_);
  anima_ = makeLabel({}, "small", this);
  addRow("Anima Workflow", anima_);
  layout->addLayout(grid);

  missing_ = makeLabel({}, "warningSmall", this);
  layout->addWidget(missing_);
  classification_ = makeLabel({}, "mono", this);
  layout->addWidget(classification_);

  connect(editDetail_, &QPushButton::clicked, this, [this] {
    // The id is read at the click, not when connecting, so it matches the last render. The check
    // guards the optional; render() also hides the button while there is no id.
    if (shown_.detail.editAddonId) prompts_->openAddonEditor(*shown_.detail.editAddonId);
  });
  connect(editCharacter_, &QPushButton::clicked, this, [this] {
    if (shown_.character.editAddonId) prompts_->openAddonEditor(*shown_.character.editAddonId);
  });
  // Connected only after all labels exist, because render() writes to them without checking for
  // null.
  connect(config_, &ConfigController::changed, this, &CurrentModelCard::render);
  connect(prompts_, &PromptController::changed, this, &CurrentModelCard::render);
  connect(prompts_, &PromptController::inputsChanged, this, &CurrentModelCard::render);
  render();
}

QString CurrentModelCard::detailText() const { return detail_->text() + " " + detailBadge_->text(); }
QString CurrentModelCard::characterText() const { return character_->text() + " " + characterBadge_->text(); }
QStringList CurrentModelCard::missingLines() const {
  // Splitting an empty string would give one empty entry, so no text has to be turned into an
  // empty list first.
  return missing_->text().isEmpty() ? QStringList() : missing_->text().split('\n');
}

void CurrentModelCard::render() {
  const AppConfig& config = config_->document();
  const std::string selected = ModelLibrary::fromJson(config_->modelLibrary()).selectedCheckpoint;
  // Without a selected checkpoint there is nothing to look up, and the flag stays false.
  const bool clipMissing = !selected.empty() && isRememberedClipMissing(selected, config_->clipMissingKeys());
  // Kept in the member because the click handlers read the add-on ids from it after this method
  // has returned.
  shown_ = currentModelTexts(config, clipMissing, prompts_->promptAddons());
  const CurrentModelTexts& t = shown_;

  connection_->setText(toQString(t.connectionBadge));
  // The style property has four values: a connection being tested uses "manual", and a state not
  // named here falls back to "missing".
  connection_->setProperty("status", t.connectionStatus == ConnectionState::Success   ? "success"
                                     : t.connectionStatus == ConnectionState::Failure ? "failure"
                                     : t.connectionStatus == ConnectionState::Testing ? "manual"
                                                                                      : "missing");
  restyle(connection_);
  checkpoint_->setText(toQString(t.checkpoint));
  family_->setText(t.familyBadge ? toQString(*t.familyBadge) : QString());
  // Hidden as well as emptied, so that an empty badge leaves no frame or gap in the row.
  family_->setVisible(t.familyBadge.has_value());
  checkpointNotes_->setText(joined(t.checkpointNotes));
  checkpointNotes_->setVisible(!t.checkpointNotes.empty());

  // The tuples copy the widget pointers and point at the texts, so both rows run through the same
  // code without copying their strings.
  for (auto [line, badge, button, texts] :
       {std::tuple{detail_, detailBadge_, editDetail_, &t.detail},
        std::tuple{character_, characterBadge_, editCharacter_, &t.character}}) {
    line->setText(toQString(texts->line));
    badge->setText(toQString(texts->badge));
    // rfind() with position 0 tests for a prefix. "Trigger: x" gives "success", while "Prompt
    // addon: disabled" gives "missing". The test depends on the badge wording from
    // currentModelTexts(), so a change there has to be repeated here.
    const bool positive = texts->badge.rfind("Prompt addon: enabled", 0) == 0 || texts->badge.rfind("Trigger:", 0) == 0;
    badge->setProperty("status", positive ? "success" : "missing");
    restyle(badge);
    button->setVisible(texts->editAddonId.has_value());
  }
  vae_->setText(toQString(t.vae));
  anima_->setText(joined(t.animaLines));
  missing_->setText(joined(t.missing));
  missing_->setVisible(!t.missing.empty());
  QStringList pairs;
  for (const auto& [key, value] : t.classification) pairs << toQString(key + ": " + value);
  // Warnings follow the classification pairs in the same label, which is hidden only when both are
  // empty.
  for (const std::string& w : t.warnings) pairs << toQString(w);
  classification_->setText(pairs.join('\n'));
  classification_->setVisible(!pairs.isEmpty());
}

}  // namespace varnook::frontend
