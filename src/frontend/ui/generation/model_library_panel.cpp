/*
 * Shows the model library section of the config document and turns the user's edits into changes
 * of it. A handler sends a small JSON patch to edit, which applies it to the current library and
 * passes the result to PathsController. The way back is render, run on signals from the config,
 * paths and mode controllers: it reads the document again, joins the scanned files with the names
 * ComfyUI reported and refills the widgets. Refills must not look like edits, so they block
 * signals or rely on ones that only the user triggers. The search text and the manual names switch
 * live in the panel alone and call render directly.
 */
#include "frontend/ui/generation/model_library_panel.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/model_library.h"
#include "frontend/comfy/paths_controller.h"
#include "frontend/generation/mode_controller.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// The frame gets a QVBoxLayout here, and body() depends on that.
QFrame* makeSection(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName("section");
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(6);
  return frame;
}

// The cast is unchecked, so `w` must be a widget whose layout is a QVBoxLayout, such as one from
// makeSection; another layout type would be undefined behaviour.
QVBoxLayout* body(QWidget* w) { return static_cast<QVBoxLayout*>(w->layout()); }

// Qt does not apply property selectors of a style sheet again when a dynamic property changes, so
// the widget has to be unpolished and polished to take the new look.
void restyle(QWidget* w) {
  w->style()->unpolish(w);
  w->style()->polish(w);
}

// Fills a selector only when its options changed, then selects `value`.
// With several servers each name says where it is: a suffix when only some
// servers have it, the servers in its tooltip.
std::vector<FileOption> withWhere(std::vector<FileOption> options, const ConfigController& config) {
  // Only the caption gets the suffix. The value stays the plain model name, so the suffix never
  // gets into what a selector saves. A name without a known place keeps its caption.
  for (FileOption& o : options) {
    if (const ConfigController::ModelWhere* where = config.modelWhere(o.value)) o.caption += where->suffix;
  }
  return options;
}

// Run after setOptions, whose rebuild drops the item data. It also runs when the list was left
// alone, since the servers can change while the captions stay the same; an empty string clears a
// tooltip that no longer applies.
void setWhereTips(QComboBox* box, const ConfigController& config) {
  for (int i = 0; i < box->count(); ++i) {
    const ConfigController::ModelWhere* where = config.modelWhere(fromQString(box->itemData(i).toString()));
    box->setItemData(i, where ? toQString(where->servers) : QString(), Qt::ToolTipRole);
  }
}

void setOptions(QComboBox* box, const std::vector<FileOption>& options, const std::string& value) {
  // The counts are compared first, so options[i] below stays in range. Captions are compared as
  // well as values, because a server suffix can change while the name does not.
  bool same = box->count() == static_cast<int>(options.size());
  for (int i = 0; same && i < box->count(); ++i) {
    same = box->itemData(i).toString() == toQString(options[i].value) &&
           box->itemText(i) == toQString(options[i].caption);
  }
  const QSignalBlocker block(box);
  // Leaving an unchanged list alone keeps a render from clearing a popup the user has open.
  if (!same) {
    box->clear();
    for (const FileOption& o : options) box->addItem(toQString(o.caption), toQString(o.value));
  }
  const int index = box->findData(toQString(value));
  // A value not among the options shows the first entry. This changes the display only; the stored
  // value is not touched.
  box->setCurrentIndex(index < 0 ? 0 : index);
}

void setTextIfChanged(QLineEdit* edit, const std::string& value) {
  // A field with focus is left alone, so a render in the middle of typing does not replace the
  // user's text. Equal text is skipped because setText would move the cursor.
  if (edit->hasFocus() || fromQString(edit->text()) == value) return;
  const QSignalBlocker block(edit);
  edit->setText(toQString(value));
}

std::string strengthText(double value) { return QString::number(value, 'f', 2).toStdString(); }

// The slider works in steps of 0.05 from 0 to 1.5.
int sliderSteps(double strength) { return static_cast<int>(std::lround(std::clamp(strength, 0.0, 1.5) / 0.05)); }

}  // namespace

// Builds the page from top to bottom, the order of the addWidget calls being the order on screen.
// The controllers' signals are connected after that, and the closing render fills in the first
// values.
ModelLibraryPanel::ModelLibraryPanel(ConfigController* config, PathsController* paths, ModeController* modes,
                                     QWidget* parent)
    : QWidget(parent), config_(config), paths_(paths), mode_(modes) {
  setObjectName("settingsPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(10);

  // Header.
  auto* head = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(makeLabel("Models", "eyebrow", this, false));
  titles->addWidget(makeLabel("モデルライブラリ", "sectionHeading", this, false));
  head->addLayout(titles, 1);
  status_ = makeLabel({}, "statusBadge", this, false);
  status_->setAccessibleName("スキャン状態");
  head->addWidget(status_, 0, Qt::AlignTop);
  layout->addLayout(head);
  counts_ = makeLabel({}, "mono", this);
  counts_->setAccessibleName("モデル件数");
  layout->addWidget(counts_);

  // Scan progress: the scan holds the core's file lane; the window stays live.
  auto* scanRow = new QHBoxLayout();
  progress_ = new QProgressBar(this);
  // Minimum and maximum both 0 turn the bar into Qt's busy indicator, as no scan percentage is
  // available to show.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  progress_->setAccessibleName("モデルライブラリをスキャン中です。");
  stopScan_ = new QPushButton("スキャン中止", this);
  stopScan_->setObjectName("danger");
  scanRow->addWidget(progress_, 1);
  scanRow->addWidget(stopScan_);
  layout->addLayout(scanRow);
  connect(stopScan_, &QPushButton::clicked, paths_, &PathsController::stopModelScan);

  // Mode card.
  QFrame* mode = makeSection(this);
  modeLabel_ = makeLabel({}, "strong", mode);
  modeDescription_ = makeLabel({}, "muted", mode);
  familyCounts_ = makeLabel({}, "small", mode);
  body(mode)->addWidget(modeLabel_);
  body(mode)->addWidget(modeDescription_);
  body(mode)->addWidget(familyCounts_);
  layout->addWidget(mode);

  // Checkpoint.
  layout->addWidget(makeLabel("Checkpoint検索", "caption", this, false));
  search_ = new QLineEdit(this);
  search_->setPlaceholderText("モデル名で絞り込み");
  search_->setAccessibleName("Checkpoint検索");
  search_->setClearButtonEnabled(true);
  layout->addWidget(search_);
  // Filters on each keystroke. The text is not saved in the document, so no controller would
  // signal the change and render is connected directly.
  connect(search_, &QLineEdit::textChanged, this, &ModelLibraryPanel::render);
  layout->addWidget(makeLabel("Checkpoint", "caption", this, false));
  checkpoint_ = new QComboBox(this);
  checkpoint_->setAccessibleName("Checkpoint");
  // With this policy the width hint follows the minimum of 12 characters set below instead of the
  // longest file name, so one long name cannot widen the panel. The other model boxes do the same.
  checkpoint_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  checkpoint_->setMinimumContentsLength(12);
  layout->addWidget(checkpoint_);
  checkpointSelection_ = makeLabel({}, "small", this);
  layout->addWidget(checkpointSelection_);
  // activated reports only the user's picks, so the setCurrentIndex in a render never saves. The
  // item data is sent, not the caption with its server suffix.
  connect(checkpoint_, &QComboBox::activated, this, [this](int i) {
    edit(Json{{"selected_checkpoint", fromQString(checkpoint_->itemData(i).toString())}});
  });

  detection_ = makeSection(this);
  detection_->setObjectName("detectionCard");
  auto* detectionHead = new QHBoxLayout();
  detectionName_ = makeLabel({}, "strong", detection_);
  detectionBadge_ = makeLabel({}, "badge", detection_, false);
  detectionHead->addWidget(detectionName_, 1);
  detectionHead->addWidget(detectionBadge_, 0, Qt::AlignTop);
  body(detection_)->addLayout(detectionHead);
  detectionPairs_ = makeLabel({}, "mono", detection_);
  detectionNotes_ = makeLabel({}, "warningSmall", detection_);
  body(detection_)->addWidget(detectionPairs_);
  body(detection_)->addWidget(detectionNotes_);
  layout->addWidget(detection_);

  manual_ = new QWidget(this);
  auto* manualLayout = new QVBoxLayout(manual_);
  manualLayout->setContentsMargins(0, 0, 0, 0);
  manualLayout->setSpacing(4);
  manualLayout->addWidget(makeLabel("Checkpoint手動指定", "caption", manual_, false));
  manualCheckpoint_ = new QLineEdit(manual_);
  manualCheckpoint_->setPlaceholderText("例: model.safetensors");
  manualCheckpoint_->setAccessibleName("Checkpoint手動指定");
  manualLayout->addWidget(manualCheckpoint_);
  manualLayout->addWidget(makeLabel(
      "ComfyUI上のCheckpoint名を直接入力できます。モデル自動検出が使えない環境で利用してください。", "small", manual_));
  // editingFinished comes on Return or on leaving the field, so a half-typed name is not saved.
  connect(manualCheckpoint_, &QLineEdit::editingFinished, this,
          [this] { edit(Json{{"selected_checkpoint", fromQString(manualCheckpoint_->text())}}); });
  layout->addWidget(manual_);

  // Anima.
  anima_ = makeSection(this);
  auto* animaHead = new QHBoxLayout();
  animaHead->addWidget(makeLabel("Anima / Qwen Models", "sectionHeading", anima_), 1);
  animaHead->addWidget(makeLabel("anima", "badge", anima_, false));
  body(anima_)->addLayout(animaHead);
  body(anima_)->addWidget(makeLabel("Anima ModeではCheckpointLoaderSimpleではなく、diffusion model / Qwen text encoder "
                                    "/ Qwen VAEを直接指定します。",
                                    "small", anima_));
  animaCounts_ = makeLabel({}, "mono", anima_);
  body(anima_)->addWidget(animaCounts_);
  animaManual_ = new QCheckBox("Use manual model names", anima_);
  body(anima_)->addWidget(animaManual_);
  // The switch changes only manualNames_, not the document, so no controller signal follows and
  // the fields are refreshed by hand.
  connect(animaManual_, &QCheckBox::toggled, this, [this](bool on) {
    manualNames_ = on;
    render();
  });
  // render addresses these by position: 0 is the model, 1 the text encoder, 2 the VAE. Keep the
  // order the same in both places.
  animaFields_.push_back(buildCandidate("Anima Model", "model", "anima_baseV10.safetensors", body(anima_)));
  animaFields_.push_back(buildCandidate("Text Encoder", "text_encoder", "qwen_3_06b_base.safetensors", body(anima_)));
  animaFields_.push_back(buildCandidate("Qwen VAE", "vae", "qwen_image_vae.safetensors", body(anima_)));
  layout->addWidget(anima_);

  // LoRAs.
  layout->addWidget(buildLoraCard("Detail LoRA", kDetailLoraSlot.libraryKey, "Detail LoRA未選択", detail_));
  layout->addWidget(buildLoraCard("Character LoRA", kCharacterLoraSlot.libraryKey, "Character LoRA未選択", character_));

  // Optional VAE and the extra folders.
  advancedToggle_ = new QPushButton("Optional VAE / フォルダ設定", this);
  advancedToggle_->setCheckable(true);
  layout->addWidget(advancedToggle_);
  advanced_ = makeSection(this);
  body(advanced_)->addWidget(makeLabel("Optional VAE", "caption", advanced_, false));
  vae_ = new QComboBox(advanced_);
  vae_->setAccessibleName("Optional VAE");
  vae_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  vae_->setMinimumContentsLength(12);
  body(advanced_)->addWidget(vae_);
  vaeSelection_ = makeLabel({}, "small", advanced_);
  body(advanced_)->addWidget(vaeSelection_);
  connect(vae_, &QComboBox::activated, this,
          [this](int i) { edit(Json{{"selected_vae", fromQString(vae_->itemData(i).toString())}}); });
  // The order must match the `folders` array at the end of render, which fills the fields by
  // index. The keys are members of custom_model_folders; the VAE one is \"vae\" here, while the
  // scan result uses \"vaes\".
  const std::pair<const char*, const char*> folderFields[] = {
      {"Checkpoint手動フォルダ", "checkpoints"}, {"LoRA手動フォルダ", "loras"}, {"VAE手動フォルダ", "vae"}};
  for (const auto& [caption, key] : folderFields) {
    body(advanced_)->addWidget(makeLabel(caption, "caption", advanced_, false));
    auto* field = new QLineEdit(advanced_);
    field->setPlaceholderText("複数指定は ; 区切り");
    field->setAccessibleName(caption);
    body(advanced_)->addWidget(field);
    const std::string member = key;
    connect(field, &QLineEdit::editingFinished, this, [this, field, member] {
      edit(Json{{"custom_model_folders", {{member, fromQString(field->text())}}}});
    });
    folders_.push_back(field);
  }
  layout->addWidget(advanced_);
  connect(advancedToggle_, &QPushButton::toggled, this, [this](bool open) {
    advanced_->setVisible(open);
    advancedToggle_->setText(open ? "Advancedを閉じる" : "Optional VAE / フォルダ設定");
  });
  // The toggle starts unchecked and so emits nothing at the start; the section has to be hidden
  // explicitly.
  advanced_->setVisible(false);

  auto* buttons = new QHBoxLayout();
  rescan_ = new QPushButton("モデル再スキャン", this);
  rescan_->setObjectName("primary");
  auto* save = new QPushButton("選択を保存", this);
  browse_ = new QPushButton("モデルブラウザで探す", this);
  browse_->setToolTip("プレビュー・トリガーワード・ベースモデルでCheckpointとLoRAを探します（Ctrl+M）");
  browse_->hide();
  connect(browse_, &QPushButton::clicked, this, &ModelLibraryPanel::browseRequested);
  buttons->addWidget(rescan_);
  buttons->addWidget(save);
  buttons->addWidget(browse_);
  layout->addLayout(buttons);
  connect(rescan_, &QPushButton::clicked, paths_, &PathsController::scanModels);
  // The patch is empty because the other handlers have already sent their own changes; what this
  // adds is the explicitSave flag.
  connect(save, &QPushButton::clicked, this, [this] { edit(Json::object(), /*explicitSave=*/true); });
  layout->addStretch(1);

  // Connected after the widgets exist, since render reaches across the whole page.
  connect(config_, &ConfigController::changed, this, &ModelLibraryPanel::render);
  connect(paths_, &PathsController::changed, this, &ModelLibraryPanel::render);
  connect(paths_, &PathsController::inputsChanged, this, &ModelLibraryPanel::render);
  connect(mode_, &ModeController::changed, this, &ModelLibraryPanel::render);
  render();
}

// Fills `out` with the card's widgets and returns the card for the caller to place. The handlers
// keep the address of `out`, so it must stay at that address for as long as the card lives; a
// local variable or an element of a growing vector would not do.
QWidget* ModelLibraryPanel::buildLoraCard(const char* title, const char* libraryKey, const char* placeholder,
                                          LoraWidgets& out) {
  QFrame* card = makeSection(this);
  auto* head = new QHBoxLayout();
  head->addWidget(makeLabel(title, "sectionHeading", card), 1);
  out.enabled = new QCheckBox("ON", card);
  out.enabled->setAccessibleName(QString(title) + " ON");
  head->addWidget(out.enabled);
  body(card)->addLayout(head);
  body(card)->addWidget(makeLabel("ファイル", "caption", card, false));
  out.file = new QComboBox(card);
  out.file->setAccessibleName(QString(title) + " ファイル");
  out.file->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  out.file->setMinimumContentsLength(12);
  out.file->setProperty("placeholder", placeholder);
  body(card)->addWidget(out.file);
  out.selection = makeLabel({}, "small", card);
  body(card)->addWidget(out.selection);
  out.strengthLabel = makeLabel({}, "caption", card, false);
  body(card)->addWidget(out.strengthLabel);
  out.strength = new QSlider(Qt::Horizontal, card);
  // One position is 0.05, so 30 stands for 1.5. sliderSteps and the factors in the handlers below
  // depend on this scale and have to change with it.
  out.strength->setRange(0, 30);
  out.strength->setSingleStep(1);
  out.strength->setPageStep(2);
  out.strength->setAccessibleName(QString(title) + " 強度");
  body(card)->addWidget(out.strength);

  const std::string key = libraryKey;
  LoraWidgets* w = &out;
  connect(out.enabled, &QCheckBox::toggled, this, [this, key](bool on) { edit(Json{{key, {{"enabled", on}}}}); });
  connect(out.file, &QComboBox::activated, this, [this, key, w](int i) {
    edit(Json{{key, {{"selected", fromQString(w->file->itemData(i).toString())}}}});
  });
  auto commitStrength = [this, key, w] {
    // Multiplying by 5 and dividing by 100 gives the double nearest to the two-decimal value:
    // position 3 becomes 15 / 100 = 0.15, where 3 * 0.05 would put 0.15000000000000002 into the
    // saved document.
    edit(Json{{key, {{"strength", std::round(w->strength->value() * 5.0) / 100.0}}}});
  };
  connect(out.strength, &QSlider::valueChanged, this, [this, w, commitStrength](int v) {
    // The label follows the handle during a drag, before anything is saved. The plain product is
    // good enough here because the text is cut to two decimals.
    w->strengthLabel->setText(QString::fromStdString("強度 " + strengthText(v * 0.05)));
    // Dragging saves once, on release; keys and clicks save at once.
    if (!w->strength->isSliderDown()) commitStrength();
  });
  connect(out.strength, &QSlider::sliderReleased, this, commitStrength);
  return card;
}

// Builds a selector and a typed field for the same member of the \"anima\" object; renderCandidate
// shows one of them at a time. `into` must already belong to a widget, because its parentWidget()
// becomes the parent of the new ones.
ModelLibraryPanel::CandidateWidgets ModelLibraryPanel::buildCandidate(const char* caption, const char* field,
                                                                      const char* placeholder, QVBoxLayout* into) {
  QWidget* parent = into->parentWidget();
  into->addWidget(makeLabel(caption, "caption", parent, false));
  CandidateWidgets w{new QComboBox(parent), new QLineEdit(parent), makeLabel({}, "small", parent)};
  w.selector->setAccessibleName(caption);
  w.selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  w.selector->setMinimumContentsLength(12);
  w.typed->setAccessibleName(caption);
  w.typed->setPlaceholderText(placeholder);
  into->addWidget(w.selector);
  into->addWidget(w.typed);
  into->addWidget(w.note);
  const std::string member = field;
  // The handlers capture the widget pointers instead of `w`, which is returned by value and moved
  // about when animaFields_ grows; the widgets themselves stay where they are.
  QComboBox* selector = w.selector;
  QLineEdit* typed = w.typed;
  connect(selector, &QComboBox::activated, this, [this, member, selector](int i) {
    edit(Json{{"anima", {{member, fromQString(selector->itemData(i).toString())}}}});
  });
  connect(typed, &QLineEdit::editingFinished, this,
          [this, member, typed] { edit(Json{{"anima", {{member, fromQString(typed->text())}}}}); });
  return w;
}

// The library is read from the document at the time of the edit, so a patch needs to name only
// what changed, for example {\"anima\": {\"vae\": name}}. Automatic saves leave explicitSave
// false; the save button sets it.
void ModelLibraryPanel::edit(const Json& patch, bool explicitSave) {
  const Json& library = jsonMember(config_->document(), "model_library");
  paths_->changeModelLibrary(withModelLibraryEdit(library, patch), explicitSave);
}

void ModelLibraryPanel::renderCandidate(CandidateWidgets& w, const std::vector<std::string>& candidates,
                                        const std::string& stored) {
  // candidateField decides between list and typed name from the reported names, the stored name
  // and the manual switch; this method only carries the decision out.
  const CandidateField field = candidateField(candidates, stored, manualNames_);
  w.selector->setVisible(!field.typed);
  w.typed->setVisible(field.typed);
  w.note->setText(toQString(field.note));
  w.note->setVisible(!field.note.empty());
  // The hidden selector is not refreshed in typed mode. It catches up on the first render that
  // shows it again.
  if (field.typed) {
    setTextIfChanged(w.typed, stored);
    return;
  }
  std::vector<FileOption> options{{"", "未選択"}};
  for (const std::string& name : field.options) options.push_back({name, name});
  // A stored name ComfyUI spells differently selects ComfyUI's spelling.
  const std::string match = findModelName(stored, field.options);
  // Selecting the other spelling does not write it back; the document keeps the stored name until
  // the user picks an entry.
  setOptions(w.selector, options, match.empty() ? stored : match);
}

void ModelLibraryPanel::renderLora(LoraWidgets& w, const Json& slot, const ModelChoices& choices,
                                   const std::string& placeholder) {
  const std::vector<ModelFileEntry>& loras = choices.files;
  {
    // toggled would fire on setChecked and send the state just read back out as an edit. A slot
    // without an \"enabled\" member counts as on.
    const QSignalBlocker block(w.enabled);
    w.enabled->setChecked(jsonBool(slot, "enabled", true));
  }
  const std::string selected = jsonText(slot, "selected");
  setOptions(w.file, withWhere(fileFieldOptions(loras, selected, placeholder, choices.comfyOnly), *config_), selected);
  setWhereTips(w.file, *config_);
  w.selection->setText(toQString(fileFieldSelectionText(loras, selected)));
  w.selection->setVisible(!selected.empty());
  // A missing or non-finite strength is shown as 0.
  const double strength = jsonFiniteNumber(jsonMember(slot, "strength")).value_or(0.0);
  // While the user holds the handle a render must not pull it away; the release saves the new
  // position.
  if (!w.strength->isSliderDown()) {
    const QSignalBlocker block(w.strength);
    w.strength->setValue(sliderSteps(strength));
  }
  // Uses the stored strength, not the slider's position. A stored 0.83 puts the slider on step 17,
  // which is 0.85, but the label reads 0.83; a stored 2.00 stops the slider at 30 and is still
  // shown as 2.00. Blocked signals keep that rounding out of the document.
  w.strengthLabel->setText(QString::fromStdString("強度 " + strengthText(strength)));
}

// Refills the whole page from the controllers' current state and can run at any time after
// construction. `scan` and `selected` refer into the local `models`, and the three file lists into
// the local choices, so those objects must stay alive to the end.
void ModelLibraryPanel::render() {
  const GenerationMode activeMode = mode_->mode();
  const Json& library = jsonMember(config_->document(), "model_library");
  const ModelLibrary models = ModelLibrary::fromJson(library);
  const Json& scan = models.lastScan;
  // A library that has not been scanned has no status and counts as idle.
  const std::string status = jsonText(scan, "status", "idle");
  const bool scanning = status == "scanning";
  status_->setText(status == "detected" ? QString("検出済み") : toQString(status));
  // The style knows three states, so everything but detected and error, a running scan included,
  // is shown as \"missing\". The restyle below makes the new value visible.
  status_->setProperty("status", status == "detected" ? "success" : status == "error" ? "failure" : "missing");
  restyle(status_);
  progress_->setVisible(scanning);
  stopScan_->setVisible(scanning);
  rescan_->setEnabled(!scanning);

  // The scanned files, and beside them what ComfyUI itself reported.
  const ModelNameOptions& names = config_->modelNameOptions();
  const std::vector<ModelFileEntry> scannedCheckpointFiles = scannedFiles(scan, "checkpoints");
  const ModelChoices checkpointChoices = withComfyModels(scannedCheckpointFiles, names.checkpointNames);
  const ModelChoices loraChoices = withComfyModels(scannedFiles(scan, "loras"), names.loraNames);
  const ModelChoices vaeChoices = withComfyModels(scannedFiles(scan, "vaes"), names.vaeNames);
  const std::vector<ModelFileEntry>& checkpoints = checkpointChoices.files;
  const std::vector<ModelFileEntry>& loras = loraChoices.files;
  const std::vector<ModelFileEntry>& vaes = vaeChoices.files;
  const std::string search = fromQString(search_->text());
  // The filtered list is kept between renders, as most of their triggers do not affect it. Each
  // input of listedCheckpoints is compared with the one used last time; a new input has to be
  // added to this condition and recorded below, or the list goes stale. listedOnce_ forces the
  // first run.
  if (!listedOnce_ || listedMode_ != activeMode || listedSearch_ != search || listedFrom_ != checkpointChoices) {
    listed_ = listedCheckpoints(checkpoints, activeMode, search);
    listedFrom_ = checkpointChoices;
    listedMode_ = activeMode;
    listedSearch_ = search;
    listedOnce_ = true;
    // Counts all the checkpoints, not just those left by mode and search.
    familyCounts_->setText(toQString(checkpointFamilyCounts(checkpoints)));
  }
  // The first pair is shown against known checkpoints: with 40 known and 3 left after mode and
  // search it reads \"Checkpoint 3 / 40\".
  counts_->setText(QString("Checkpoint %1 / %2   LoRA %3   VAE %4")
                       .arg(listed_.size())
                       .arg(checkpoints.size())
                       .arg(loras.size())
                       .arg(vaes.size()));

  const GenerationModeInfo& mode = generationModeInfo(activeMode);
  modeLabel_->setText(toQString("Mode: " + mode.label));
  modeDescription_->setText(toQString(mode.description));

  const std::string& selected = models.selectedCheckpoint;
  setOptions(checkpoint_, withWhere(fileFieldOptions(listed_, selected, "未選択", checkpointChoices.comfyOnly), *config_),
             selected);
  setWhereTips(checkpoint_, *config_);
  checkpointSelection_->setText(toQString(fileFieldSelectionText(listed_, selected)));
  checkpointSelection_->setVisible(!selected.empty());

  const std::optional<ModelInfo> info = classifySelectedCheckpoint(library);
  // Without a classification the card is hidden, and the old texts may stay in it unseen.
  detection_->setVisible(info.has_value());
  if (info) {
    detectionName_->setText(toQString(info->fileName));
    detectionBadge_->setText(toQString(info->checkpointFamily));
    detectionPairs_->setText(toQString("family: " + info->checkpointFamily + "\nloader: " + info->loaderType +
                                       "\nconfidence: " + info->confidence +
                                       "\ndedicated: " + (info->requiresDedicatedWorkflow ? "required" : "no")));
    QStringList notes;
    // The mode mismatch goes first, ahead of the classifier's own warnings. With neither, the
    // label is hidden so that it leaves no gap.
    if (checkpointModeMismatch(*info, activeMode)) notes << QString::fromUtf8(kModeMismatchNote);
    for (const std::string& w : info->warnings) notes << toQString(w);
    detectionNotes_->setText(notes.join('\n'));
    detectionNotes_->setVisible(!notes.isEmpty());
  }
  // Tests the list before filtering: a search without hits does not bring up the manual field,
  // only a library with no checkpoint at all does.
  manual_->setVisible(checkpoints.empty());
  setTextIfChanged(manualCheckpoint_, selected);

  anima_->setVisible(activeMode == GenerationMode::Anima);
  if (activeMode == GenerationMode::Anima) {
    // Shows \"--\" instead of 0 when no names of that kind were reported.
    auto count = [](const std::vector<std::string>& v) { return v.empty() ? QString("--") : QString::number(v.size()); };
    animaCounts_->setText(QString("UNET %1   CLIP %2   VAE %3")
                              .arg(count(names.diffusionModelNames), count(names.textEncoderNames), count(names.vaeNames)));
    renderCandidate(animaFields_[0], names.diffusionModelNames, models.animaModel);
    renderCandidate(animaFields_[1], names.textEncoderNames, models.animaTextEncoder);
    renderCandidate(animaFields_[2], names.vaeNames, models.animaVae);
    // Blank Anima names take ComfyUI's defaults while the tab is shown.
    if (isVisible()) {
      const AnimaDefaultsFill fill = fillAnimaModelDefaults(library, names);
      // Saved only if a default was really filled in; without the check each render on this tab
      // would save the library again.
      if (fill.changed) paths_->changeModelLibrary(fill.modelLibrary, false);
    }
  }

  // Both cards choose from the same LoRA files; only the slot read from the library differs.
  renderLora(detail_, jsonMember(library, kDetailLoraSlot.libraryKey), loraChoices, "Detail LoRA未選択");
  renderLora(character_, jsonMember(library, kCharacterLoraSlot.libraryKey), loraChoices, "Character LoRA未選択");

  const std::string& vae = models.selectedVae;
  setOptions(vae_, withWhere(fileFieldOptions(vaes, vae, "VAE未選択", vaeChoices.comfyOnly), *config_), vae);
  setWhereTips(vae_, *config_);
  vaeSelection_->setText(toQString(fileFieldSelectionText(vaes, vae)));
  vaeSelection_->setVisible(!vae.empty());
  const std::string* folders[] = {&models.customCheckpointFolder, &models.customLoraFolder, &models.customVaeFolder};
  // The fields and `folders` are paired by index, and the loop stops at the shorter of the two. A
  // folder field being edited keeps its text, as setTextIfChanged skips a field with focus.
  for (std::size_t i = 0; i < folders_.size() && i < std::size(folders); ++i) setTextIfChanged(folders_[i], *folders[i]);
}

}  // namespace varnook::frontend
