/*
 * Builds a column of Qt cards once and then repaints them from the generation controller whenever
 * it signals a state change. User input takes the opposite path: a handler hands the new value or
 * a changed copy of the settings to the controller, so the widgets are a view and the settings
 * live elsewhere. The repaint blocks signals where it writes to spin boxes and check boxes, which
 * keeps its own writes from coming back as edits. Building must come before the first repaint,
 * because repainting uses the widgets without null checks.
 */
#include "frontend/ui/generation/generation_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/filename_prefix.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/generation_fields.h"
#include "frontend/generation/model_classification.h"
#include "frontend/generation/output_texts.h"
#include "frontend/prompts/prompt_styles.h"
#include "frontend/ui/common/card_widget.h"
#include "frontend/ui/common/widget_text.h"
#include "frontend/ui/generation/xy_grid_card.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

// Prints with one decimal and drops an ending of .0, so 7.0 reads 7, 7.5 stays 7.5 and 10.0 reads
// 10.
std::string numberText(double v) {
  QString s = QString::number(v, 'f', 1);
  if (s.endsWith(".0")) s.chop(2);
  return fromQString(s);
}

// Returns a reference to one of its arguments and copies nothing. If the fallback is a temporary,
// the result is valid only until the end of the calling expression; render() passes it straight to
// pairs(), which copies the names.
const std::vector<std::string>& effectiveList(const std::vector<std::string>& reported,
                                              const std::vector<std::string>& fallback) {
  return reported.empty() ? fallback : reported;
}

}  // namespace

// The controller must not be null: it is used here and in the handlers without a check. The
// closing render() shows the state that already exists, since the connection reports later changes
// only.
GenerationPanel::GenerationPanel(GenerationController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName("generationPanel");
  build();
  connect(controller_, &GenerationController::stateChanged, this, &GenerationPanel::render);
  render();
}

// Looks up a settings name such as width or batch_size, not the visible caption. An unknown name
// gives null, and so does cfg, which has its own double spin box outside the map.
QSpinBox* GenerationPanel::field(const std::string& name) const {
  const auto it = spins_.find(name);
  return it == spins_.end() ? nullptr : it->second;
}

QCheckBox* GenerationPanel::compareTick(const std::string& checkpoint) const {
  const auto it = tickBoxes_.find(checkpoint);
  return it == tickBoxes_.end() ? nullptr : it->second;
}

void GenerationPanel::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  auto* header = new CardWidget("Generate", "Generation", this);
  auto* row = new QHBoxLayout();
  row->addWidget(makeLabel("設定を確認してComfyUIへ送信します。", "muted", header), 1);
  statusBadge_ = makeLabel({}, "statusBadge", header, false);
  row->addWidget(statusBadge_, 0, Qt::AlignRight | Qt::AlignVCenter);
  header->body()->addLayout(row);
  layout->addWidget(header);

  layout->addWidget(buildTemplateCard());
  layout->addWidget(buildSettingsCard());
  layout->addWidget(buildValidationCard());

  generate_ = new QPushButton("Generate", this);
  generate_->setObjectName("primary");
  generate_->setMinimumHeight(42);
  generate_->setCursor(Qt::PointingHandCursor);
  connect(generate_, &QPushButton::clicked, controller_, &GenerationController::generate);
  layout->addWidget(generate_);

  layout->addWidget(buildSubmitCard());
  layout->addWidget(buildCompareCard());
  xyGrid_ = new XyGridCard(controller_, this);
  layout->addWidget(xyGrid_);
}

CardWidget* GenerationPanel::buildTemplateCard() {
  auto* card = new CardWidget({}, "Workflow Template", this);
  templateTitle_ = card->titleLabel();
  templateBox_ = new QComboBox(card);
  templateBox_->setAccessibleName("Template");
  for (const WorkflowTemplate& t : workflowTemplates()) templateBox_->addItem(toQString(t.label), toQString(t.id));
  // activated fires for user choices only, so the setCurrentIndex() in render() cannot trigger it.
  // It also fires when the current entry is picked again, and the id comparison keeps that from
  // applying the same template a second time.
  connect(templateBox_, &QComboBox::activated, this, [this](int index) {
    const std::string id = fromQString(templateBox_->itemData(index).toString());
    if (controller_->panel().settings.template_id != id) controller_->chooseTemplate(id);
  });
  card->body()->addWidget(makeLabel("Template", "caption", card));
  card->body()->addWidget(templateBox_);
  templateDescription_ = makeLabel({}, "muted", card);
  card->body()->addWidget(templateDescription_);
  auto* tags = new QGridLayout();
  tags->setSpacing(6);
  int chipIndex = 0;
  // These five tags pair by position with the flags array in render(), which is indexed by chip
  // number. A tag added, removed or moved here needs the same change there, or a chip lights up
  // for the wrong feature or the index leaves the array.
  for (const char* tag : {"LoRA", "Power LoRA", "Optional VAE", "Latent Upscale", "Anima/Qwen"}) {
    auto* chip = makeLabel(tag, "tagChip", card, false);
    chip->setAlignment(Qt::AlignCenter);
    templateTags_.push_back(chip);
    tags->addWidget(chip, chipIndex / 3, chipIndex % 3);
    ++chipIndex;
  }
  card->body()->addLayout(tags);
  animaSummary_ = new QFrame(card);
  animaSummary_->setObjectName("subPanel");
  auto* anima = new QVBoxLayout(animaSummary_);
  anima->setContentsMargins(12, 10, 12, 10);
  animaFacts_ = makeLabel({}, "mono", animaSummary_);
  animaCandidates_ = makeLabel({}, "muted", animaSummary_);
  anima->addWidget(animaFacts_);
  anima->addWidget(animaCandidates_);
  card->body()->addWidget(animaSummary_);
  return card;
}

CardWidget* GenerationPanel::buildSettingsCard() {
  auto* card = new CardWidget("ComfyUIへ送る生成条件", "Generation Settings", this);
  sizeTitle_ = makeLabel({}, "strong", card);
  summary_ = makeLabel({}, "mono", card);
  optionSources_ = makeLabel({}, "muted", card);
  card->body()->addWidget(sizeTitle_);
  card->body()->addWidget(summary_);
  card->body()->addWidget(optionSources_);

  sizePreset_ = new QComboBox(card);
  sizePreset_->setAccessibleName("Size Preset");
  // Entry 0 is a prompt and no preset, so the handler ignores it and subtracts one from the rest:
  // picking entry 3 reads sizePresets()[2].
  sizePreset_->addItem("プリセットを選択");
  for (const SizePreset& p : sizePresets()) sizePreset_->addItem(toQString(p.label));
  connect(sizePreset_, &QComboBox::activated, this, [this](int index) {
    if (index <= 0) return;
    const SizePreset& p = sizePresets()[static_cast<std::size_t>(index - 1)];
    WorkflowSettings next = controller_->panel().settings;
    next.width = p.width;
    next.height = p.height;
    {
      // The box returns to its prompt entry before the update, so it acts as a menu of shortcuts
      // and does not claim that a preset still applies after width or height is edited by hand.
      const QSignalBlocker block(sizePreset_);
      sizePreset_->setCurrentIndex(0);
    }
    controller_->updateSettings(next);
  });
  card->body()->addWidget(makeLabel("Size Preset", "caption", card));
  card->body()->addWidget(sizePreset_);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  int cell = 0;
  // Each control takes one of two columns and two grid rows, caption above field. Cell 3 gives r =
  // (3 / 2) * 2 = 2 and c = 1, so its caption is at row 2 and its field at row 3. The counter
  // advances with each call, so call order decides the layout.
  auto place = [&](const char* caption, QWidget* w) {
    const int r = (cell / 2) * 2;
    const int c = cell % 2;
    grid->addWidget(makeLabel(caption, "caption", card), r, c);
    grid->addWidget(w, r + 1, c);
    w->setAccessibleName(caption);
    ++cell;
  };
  struct Spin {
    const char* caption;
    const char* field;
    IntegerFieldRange range;
    int step;
  };
  const Spin spins[] = {{"Width", "width", kWidthRange, 64},
                        {"Height", "height", kHeightRange, 64},
                        {"Steps", "steps", kStepsRange, 1},
                        {nullptr, nullptr, {0, 0}, 0},  // CFG goes here
                        {"Batch Size", "batch_size", kBatchSizeRange, 1},
                        {"Generate Count", "generate_count", kGenerateCountRange, 1}};
  for (const Spin& s : spins) {
    if (!s.field) {
      cfg_ = new QDoubleSpinBox(card);
      // The range is set before valueChanged is connected. Setting it can move the initial value
      // of 0, and with the handler attached that would write to the controller's settings while
      // the panel is still being built.
      cfg_->setRange(kCfgRange.min, kCfgRange.max);
      cfg_->setSingleStep(0.1);
      cfg_->setDecimals(1);
      // Without keyboard tracking, valueChanged waits for Enter, a loss of focus or a step.
      // Half-typed values, such as the 1 of 12.5, therefore do not reach the controller.
      cfg_->setKeyboardTracking(false);
      connect(cfg_, &QDoubleSpinBox::valueChanged, this,
              [this](double v) { edit("cfg", QString::number(v, 'f', 1)); });
      place("CFG Scale", cfg_);
      continue;
    }
    auto* spin = new QSpinBox(card);
    spin->setRange(static_cast<int>(s.range.min), static_cast<int>(s.range.max));
    spin->setSingleStep(s.step);
    spin->setKeyboardTracking(false);
    const std::string name = s.field;
    // The name is captured by value because the loop variables are gone when the handler runs. It
    // is both the key in spins_ and the field given to withTypedField(), and the value selection
    // in render() must know it too.
    connect(spin, &QSpinBox::valueChanged, this, [this, name](int v) { edit(name, QString::number(v)); });
    spins_[name] = spin;
    place(s.caption, spin);
  }
  sampler_ = new QComboBox(card);
  connect(sampler_, &QComboBox::activated, this, [this](int index) {
    WorkflowSettings next = controller_->panel().settings;
    next.sampler_name = fromQString(sampler_->itemData(index).toString());
    controller_->updateSettings(next);
  });
  place("Sampler", sampler_);
  scheduler_ = new QComboBox(card);
  connect(scheduler_, &QComboBox::activated, this, [this](int index) {
    WorkflowSettings next = controller_->panel().settings;
    next.scheduler = fromQString(scheduler_->itemData(index).toString());
    controller_->updateSettings(next);
  });
  place("Scheduler", scheduler_);
  modelType_ = new QComboBox(card);
  for (ModelType t : allModelTypes()) modelType_->addItem(toQString(modelTypeLabel(t)), toQString(modelTypeId(t)));
  // The choice goes through the controller's own call, not through a changed settings copy, and
  // the prompt style below does likewise. Do not swap either for updateSettings() without checking
  // what else the call does.
  connect(modelType_, &QComboBox::activated, this, [this](int index) {
    controller_->chooseModelType(fromQString(modelType_->itemData(index).toString()));
  });
  place("Model Type", modelType_);
  promptStyle_ = new QComboBox(card);
  for (PromptStyle s : allPromptStyles()) promptStyle_->addItem(toQString(promptStyleLabel(s)), toQString(promptStyleId(s)));
  connect(promptStyle_, &QComboBox::activated, this, [this](int index) {
    controller_->choosePromptStyle(fromQString(promptStyle_->itemData(index).toString()));
  });
  place("Prompt Style", promptStyle_);
  card->body()->addLayout(grid);

  card->body()->addWidget(makeLabel("Seed (-1 = random)", "caption", card));
  auto* seedRow = new QHBoxLayout();
  seed_ = new QLineEdit(card);
  seed_->setAccessibleName("Seed (-1 = random)");
  // editingFinished arrives on Enter or when focus leaves, so the lone minus sign of a half-typed
  // -1 is not handed on.
  connect(seed_, &QLineEdit::editingFinished, this, [this] { edit("seed", seed_->text()); });
  randomSeed_ = new QPushButton("-1 random", card);
  connect(randomSeed_, &QPushButton::clicked, controller_, &GenerationController::randomizeSeed);
  seedRow->addWidget(seed_, 1);
  seedRow->addWidget(randomSeed_);
  card->body()->addLayout(seedRow);
  seedNote_ = makeLabel({}, "muted", card);
  card->body()->addWidget(seedNote_);

  card->body()->addWidget(makeLabel("Filename Prefix", "caption", card));
  prefix_ = new QLineEdit(card);
  prefix_->setAccessibleName("Filename Prefix");
  // textEdited fires on each change the user makes but not for setText(), so render() can write
  // this field without a signal blocker.
  connect(prefix_, &QLineEdit::textEdited, this, [this](const QString& t) { edit("filename_prefix", t); });
  card->body()->addWidget(prefix_);
  card->body()->addWidget(makeLabel(
      "Batch Sizeが2以上の場合も、/history内の画像をできるだけ全件履歴へ登録します。", "muted", card));
  upscaleNote_ = makeLabel("Latent UpscaleはVAE Decode前にlatentを1.5倍へ拡大します。", "warningText", card);
  card->body()->addWidget(upscaleNote_);
  return card;
}

CardWidget* GenerationPanel::buildValidationCard() {
  validationCard_ = new CardWidget("Validation", {}, this);
  validationCard_->setObjectName("toneCard");
  auto* row = new QHBoxLayout();
  validationHeadline_ = makeLabel({}, "validationHeadline", validationCard_);
  details_ = new QPushButton(validationCard_);
  details_->setObjectName("small");
  connect(details_, &QPushButton::clicked, this,
          [this] { controller_->setDetailsOpen(!controller_->panel().detailsOpen); });
  row->addWidget(validationHeadline_, 1);
  row->addWidget(details_, 0, Qt::AlignTop);
  validationCard_->body()->addLayout(row);
  detailsList_ = makeLabel({}, "detailsList", validationCard_);
  detailsList_->setTextFormat(Qt::RichText);
  validationCard_->body()->addWidget(detailsList_);
  return validationCard_;
}

CardWidget* GenerationPanel::buildSubmitCard() {
  auto* card = new CardWidget("Submit Status", {}, this);
  submitText_ = makeLabel({}, "mono", card);
  submitText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  submitError_ = makeLabel({}, "errorText", card);
  nodeErrors_ = makeLabel({}, "mono", card);
  nodeErrors_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  card->body()->addWidget(submitText_);
  card->body()->addWidget(submitError_);
  card->body()->addWidget(nodeErrors_);
  return card;
}

CardWidget* GenerationPanel::buildCompareCard() {
  auto* card = new CardWidget({}, {}, this);
  card->titleLabel()->hide();
  auto* head = new QHBoxLayout();
  compareToggle_ = new QToolButton(card);
  compareToggle_->setObjectName("sectionToggle");
  compareToggle_->setText("Checkpoint Compare");
  compareToggle_->setCheckable(true);
  compareToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  compareToggle_->setArrowType(Qt::RightArrow);
  compareCount_ = makeLabel({}, "pill", card, false);
  head->addWidget(compareToggle_, 1);
  head->addWidget(compareCount_);
  card->body()->addLayout(head);

  compareBody_ = new QWidget(card);
  auto* body = new QVBoxLayout(compareBody_);
  body->setContentsMargins(0, 4, 0, 0);
  body->setSpacing(8);
  body->addWidget(makeLabel("同じPrompt / Seed / 設定でCheckpointだけを差し替え、キュー方式で1件ずつ順番に生成します。",
                            "muted", compareBody_));
  compareEstimate_ = makeLabel({}, "mono", compareBody_);
  compareJobs_ = makeLabel({}, "mono", compareBody_);
  compareWarnings_ = makeLabel({}, "warningText", compareBody_);
  compareWarnings_->setTextFormat(Qt::RichText);
  body->addWidget(compareEstimate_);
  body->addWidget(compareJobs_);
  body->addWidget(compareWarnings_);
  compareProgress_ = new QFrame(compareBody_);
  compareProgress_->setObjectName("subPanel");
  auto* progress = new QVBoxLayout(compareProgress_);
  progress->setContentsMargins(12, 10, 12, 10);
  compareProgressTitle_ = makeLabel({}, "strong", compareProgress_);
  compareProgressText_ = makeLabel({}, "muted", compareProgress_);
  progress->addWidget(compareProgressTitle_);
  progress->addWidget(compareProgressText_);
  body->addWidget(compareProgress_);
  compareTicks_ = new QVBoxLayout();
  compareTicks_->setSpacing(2);
  body->addLayout(compareTicks_);
  compareEmpty_ = makeLabel("現在のGeneration Modeに表示できるCheckpoint候補がありません。", "muted", compareBody_);
  body->addWidget(compareEmpty_);
  auto* buttons = new QHBoxLayout();
  compareGenerate_ = new QPushButton("Compare Generate", compareBody_);
  compareGenerate_->setObjectName("primary");
  connect(compareGenerate_, &QPushButton::clicked, controller_, &GenerationController::compareGenerate);
  stopAfterCurrent_ = new QPushButton("Stop After Current", compareBody_);
  stopAfterCurrent_->setObjectName("danger");
  connect(stopAfterCurrent_, &QPushButton::clicked, controller_, &GenerationController::stopAfterCurrent);
  buttons->addWidget(compareGenerate_, 1);
  buttons->addWidget(stopAfterCurrent_, 1);
  body->addLayout(buttons);
  card->body()->addWidget(compareBody_);
  // toggled does not fire for the initial unchecked state, so the body is hidden by hand to match
  // the right-pointing arrow. Unlike the validation details, whose open state is in the
  // controller, this one is held by the button alone.
  compareBody_->setVisible(false);
  connect(compareToggle_, &QToolButton::toggled, this, [this](bool open) {
    compareToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    compareBody_->setVisible(open);
  });
  return card;
}

// Applies one field to the current settings and leaves the conversion of the text to
// withTypedField(). Spin box values arrive as text too: a CFG of 7 comes in as "7.0".
void GenerationPanel::edit(const std::string& field, const QString& typed) {
  controller_->updateSettings(withTypedField(controller_->panel().settings, field, fromQString(typed)));
}

// Refills the box only if the ids or their order differ, so frequent renders leave an unchanged
// list in place; a changed label alone does not cause a refill. Signals stay blocked because
// clear() and addItem() can move the current index.
void GenerationPanel::setCombo(QComboBox* box, const std::vector<std::pair<std::string, std::string>>& items,
                               const std::string& value) {
  const QSignalBlocker block(box);
  bool same = box->count() == static_cast<int>(items.size());
  for (int i = 0; same && i < box->count(); ++i) same = box->itemData(i).toString() == toQString(items[i].first);
  if (!same) {
    box->clear();
    for (const auto& [id, label] : items) box->addItem(toQString(label), toQString(id));
  }
  // findData() gives -1 for a value that is not in the list, which leaves nothing selected instead
  // of showing a different entry as if it were set.
  box->setCurrentIndex(box->findData(toQString(value)));
}

// Writes the whole panel from the controller's state, whatever changed, so no record of the
// previous state is needed. It can run from within a widget's own handler, so it must not directly
// delete the widget that is emitting or write settings back.
void GenerationPanel::render() {
  const GenerationPanelState& p = controller_->panel();
  const GenerationEnvironment& env = controller_->environment();
  const WorkflowSettings& s = p.settings;
  const WorkflowTemplate& tpl = templateById(s.template_id);

  setLabelText(statusBadge_, panelStatusName(p.status));
  setStyleProperty(statusBadge_, "tone",
                   p.status == PanelStatus::Submitted ? "success" : p.status == PanelStatus::Error ? "error" : "neutral");

  // Template card.
  setLabelText(templateTitle_, tpl.label + "  ·  " + tpl.id);
  {
    const QSignalBlocker block(templateBox_);
    templateBox_->setCurrentIndex(templateBox_->findData(toQString(tpl.id)));
  }
  setLabelText(templateDescription_, tpl.description);
  const bool flags[] = {tpl.usesLora, tpl.usesPowerLora, tpl.usesOptionalVae, tpl.usesLatentUpscale,
                        tpl.requiresAnimaQwen};
  for (std::size_t i = 0; i < templateTags_.size(); ++i) {
    setStyleProperty(templateTags_[i], "active", flags[i] ? "true" : "false");
  }
  animaSummary_->setVisible(tpl.requiresAnimaQwen);
  if (tpl.requiresAnimaQwen) {
    const ModelLibrary library = ModelLibrary::fromJson(env.modelLibrary);
    auto orUnset = [](const std::string& v) { return v.empty() ? std::string("未指定") : v; };
    const std::string& model = library.animaModel;
    const std::string& encoder = library.animaTextEncoder;
    const std::string& vae = library.animaVae;
    setLabelText(animaFacts_, "Template: Anima / Qwen txt2img\nLoader: UNETLoader\nModel: " + orUnset(model) +
                             "\nText Encoder: " + orUnset(encoder) + "\nVAE: " + orUnset(vae) +
                             "\nPrompt: Power Prompt (rgthree)\nNegative: CLIPTextEncode\nLoRA: Power Lora Loader (rgthree)");
    std::string lines;
    auto candidate = [&](const char* label, const std::string& name, const std::vector<std::string>& list) {
      // A candidate is reported missing only when a name is set, the list has entries and the name
      // is not found there. An empty list leaves nothing to check against, so the name passes; an
      // empty name passes too and reads 未指定 in the facts above.
      const bool ok = name.empty() || list.empty() || !findModelName(name, list).empty();
      lines += std::string(ok ? "Model candidate ok: " : "Missing candidate: ") + label + " / " + name + "\n";
    };
    candidate("Anima Model", model, env.modelNameOptions.diffusionModelNames);
    candidate("Text Encoder", encoder, env.modelNameOptions.textEncoderNames);
    candidate("VAE", vae, env.modelNameOptions.vaeNames);
    for (const std::string& node : animaRequiredNodes()) {
      const bool present =
          std::find(env.availableNodes.begin(), env.availableNodes.end(), node) != env.availableNodes.end();
      lines += (present ? "Available node: " : "Missing node: ") + node + "\n";
    }
    if (!lines.empty()) lines.pop_back();
    setLabelText(animaCandidates_, lines);
  }

  // Settings card.
  const std::string prefix = normalizeFilenamePrefix(s.filename_prefix);
  setLabelText(sizeTitle_, std::to_string(s.width) + " x " + std::to_string(s.height));
  setLabelText(summary_, "Template " + tpl.label + "  ·  Size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                        "  ·  Steps " + std::to_string(s.steps) + "  ·  CFG " + numberText(s.cfg) + "\nSampler " +
                        s.sampler_name + " / " + s.scheduler + "  ·  Batch " + std::to_string(s.batch_size) +
                        "  ·  Count " + std::to_string(s.generate_count) + "\nModel " + s.model_type + "  ·  Style " +
                        s.prompt_style + "  ·  Prefix " + prefix);
  // Emptiness is also the test in effectiveList(), so this text agrees with the choices offered in
  // the two boxes.
  auto source = [](const char* what, const std::vector<std::string>& reported) {
    return std::string(what) + (reported.empty() ? ": fallback候補を使用中"
                                                 : ": ComfyUIから取得済み " + std::to_string(reported.size()) + "件");
  };
  setLabelText(optionSources_, source("Sampler options", env.samplerOptions.samplerOptions) + "\n" +
                              source("Scheduler options", env.samplerOptions.schedulerOptions));
  for (const auto& [name, spin] : spins_) {
    // A spin box clamps setValue() to its range. With signals live, a stored width outside the
    // range would come back through edit() as the clamped number, and merely drawing the panel
    // would change the settings.
    const QSignalBlocker block(spin);
    // The last branch takes whatever name is left, which is generate_count for the present boxes.
    // A new spin box needs its own branch here, otherwise it would show the generate count.
    const int value = name == "width"            ? s.width
                      : name == "height"         ? s.height
                      : name == "steps"          ? s.steps
                      : name == "batch_size"     ? s.batch_size
                                                 : s.generate_count;
    if (spin->value() != value) spin->setValue(value);
  }
  {
    const QSignalBlocker block(cfg_);
    // The box rounds to one decimal, so a stored CFG of 7.25 cannot be shown exactly. The blocked
    // signal keeps the rounded number from replacing it.
    if (cfg_->value() != s.cfg) cfg_->setValue(s.cfg);
  }
  auto pairs = [](const std::vector<std::string>& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& v : list) out.emplace_back(v, v);
    return out;
  };
  setCombo(sampler_, pairs(effectiveList(env.samplerOptions.samplerOptions, defaultSamplerNames())), s.sampler_name);
  setCombo(scheduler_, pairs(effectiveList(env.samplerOptions.schedulerOptions, defaultSchedulerNames())), s.scheduler);
  {
    const QSignalBlocker a(modelType_);
    modelType_->setCurrentIndex(modelType_->findData(toQString(s.model_type)));
    const QSignalBlocker b(promptStyle_);
    promptStyle_->setCurrentIndex(promptStyle_->findData(toQString(s.prompt_style)));
  }
  // A focused field is left alone, as setText() would discard unfinished input. A later render()
  // brings the text up to date once focus is gone.
  if (!seed_->hasFocus() && seed_->text() != QString::number(s.seed)) seed_->setText(QString::number(s.seed));
  setLabelText(seedNote_, s.seed == -1 ? "-1 はGenerate時に実seedへ置き換えます。" : "0以上のSeedはそのままWorkflowへ使用します。");
  if (!prefix_->hasFocus() && prefix_->text() != toQString(s.filename_prefix)) prefix_->setText(toQString(s.filename_prefix));
  upscaleNote_->setVisible(tpl.usesLatentUpscale);

  // Validation.
  const WorkflowValidation v = controller_->validation();
  const ValidationCardText vt = validationCardText(v, p.detailsOpen);
  setStyleProperty(validationCard_, "tone", toQString(vt.tone));
  setStyleProperty(validationHeadline_, "tone", toQString(vt.tone));
  setLabelText(validationHeadline_, vt.headline);
  details_->setText(toQString(vt.detailsButton));
  // The rows under the headline, without the one it shows.
  const std::vector<ValidationRow> rows = validationDetailRows(v);
  detailsList_->setVisible(p.detailsOpen && !rows.empty());
  if (p.detailsOpen && !rows.empty()) {
    QString html;
    for (const ValidationRow& row : rows) {
      const char* colour = row.kind == "error" ? "#ff8796" : row.kind == "warning" ? "#ffc857" : "#9b87ff";
      // The message is escaped because the label reads HTML, so a < in it is shown literally. The
      // three-argument arg() fills the places in one pass, so a %1 inside a message is not
      // substituted again.
      html += QString("<div style='margin:2px 0'><span style='color:%1;font-weight:600'>%2</span>&nbsp; %3</div>")
                  .arg(colour, toQString(row.kind), toQString(row.text).toHtmlEscaped());
    }
    if (detailsList_->text() != html) detailsList_->setText(html);
  }

  // Generate and the submit card.
  const bool submitting = p.status == PanelStatus::Submitting;
  generate_->setText(submitting ? "Generating..." : "Generate");
  // The controller decides whether the button is enabled, and its reason becomes the tooltip; the
  // status above affects the caption only.
  const GenerateReadiness ready = controller_->generateReadiness();
  generate_->setEnabled(ready.enabled);
  generate_->setToolTip(toQString(ready.reason));
  const std::vector<std::string> blockers = controller_->blockers();
  const std::vector<std::string> connectionBlockers = controller_->connectionBlockers();
  // Validation errors take precedence. With one such error and two connection blockers the reason
  // stays empty; with no error it is the first of the two blockers.
  const std::string reason = v.errors.empty() && !connectionBlockers.empty() ? connectionBlockers.front() : "";
  std::string submit;
  for (const std::string& line : submitCardLines(p.submitResult, !blockers.empty(), reason)) {
    submit += (submit.empty() ? "" : "\n") + line;
  }
  setLabelText(submitText_, submit);
  setLabelText(submitError_, p.errorText);
  // A stop the user asked for is no fault: said in a neutral tone.
  setStyleProperty(submitError_, "tone", p.status == PanelStatus::Stopped ? "neutral" : "error");
  submitError_->setVisible(!p.errorText.empty());
  // There may be no result yet, and a result may carry no node errors, so both are tested before
  // the dump dereferences them.
  const bool hasNodeErrors = p.submitResult && p.submitResult->nodeErrors;
  setLabelText(nodeErrors_, hasNodeErrors ? dumpJson(*p.submitResult->nodeErrors, 2) : std::string());
  nodeErrors_->setVisible(hasNodeErrors);

  renderCompare();
}

// Brings the checkpoint boxes up to date, then the figures, warnings, progress and buttons. The
// number of ticks comes from the controller's list and not from the boxes.
void GenerationPanel::renderCompare() {
  const GenerationPanelState& p = controller_->panel();
  const GenerationEnvironment& env = controller_->environment();
  const WorkflowSettings& s = p.settings;
  const std::vector<std::string> candidates = filterCheckpointsForMode(env.modelNameOptions.checkpointNames, env.mode);
  // Ticking a box can lead back here through stateChanged. With an unchanged candidate list the
  // clicked box stays in place and keeps its keyboard focus.
  if (candidates != compareCandidates_) {
    compareCandidates_ = candidates;
    // deleteLater() is used because this may run inside a signal from one of these boxes; the
    // object lives on until control returns to the event loop. Clearing the map at once keeps the
    // code below from reaching the old boxes.
    for (auto& [name, box] : tickBoxes_) box->deleteLater();
    tickBoxes_.clear();
    for (const std::string& name : candidates) {
      auto* box = new QCheckBox(toQString(name), compareBody_);
      box->setToolTip(toQString(name));
      connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
        std::vector<std::string> ticked = controller_->panel().compareTicked;
        // The name is removed first in either case, so ticking cannot add it twice. A new tick
        // goes to the end: from A, B, unticking A and ticking it again gives B, A.
        ticked.erase(std::remove(ticked.begin(), ticked.end(), name), ticked.end());
        if (on) ticked.push_back(name);
        controller_->setCompareTicked(ticked);
      });
      compareTicks_->addWidget(box);
      tickBoxes_[name] = box;
    }
  }
  compareEmpty_->setVisible(candidates.empty());
  for (auto& [name, box] : tickBoxes_) {
    // Without the blocker, setChecked() would fire toggled, and the handler would send a new list
    // to the controller while this one is being drawn.
    const QSignalBlocker block(box);
    box->setChecked(std::find(p.compareTicked.begin(), p.compareTicked.end(), name) != p.compareTicked.end());
  }
  const std::size_t n = p.compareTicked.size();
  setLabelText(compareCount_, std::to_string(n) + " selected");
  // The clamped count is multiplied by the ticks for the job number: 3 checkpoints with a count of
  // 2 show 6 jobs. Batch size plays no part in it.
  const int count = kGenerateCountRange.clamp(s.generate_count);
  setLabelText(compareEstimate_, compareEstimateText(n, s.generate_count, s.batch_size));
  setLabelText(compareJobs_, "Prompt queue jobs: " + std::to_string(n * static_cast<std::size_t>(count)));
  QString warnings;
  for (const std::string& w : compareLoadWarnings(n, s.generate_count, s.batch_size)) {
    // rfind() from position 0 is a prefix test. From 20 ticks on, a warning that begins with 20件
    // is set in bold; this depends on the wording, so a reworded warning would lose the emphasis.
    const bool strong = n >= 20 && w.rfind("20件", 0) == 0;
    warnings += (warnings.isEmpty() ? "" : "<br>") +
                (strong ? "<b>" + toQString(w).toHtmlEscaped() + "</b>" : toQString(w).toHtmlEscaped());
  }
  if (compareWarnings_->text() != warnings) compareWarnings_->setText(warnings);
  compareWarnings_->setVisible(!warnings.isEmpty());

  const CompareProgress& cp = p.compareProgress;
  compareProgress_->setVisible(cp.status != CompareStatus::Idle);
  setLabelText(compareProgressTitle_, cp.summary.empty() ? "Checkpoint Compare progress" : cp.summary);
  setLabelText(compareProgressText_, "Progress: " + std::to_string(cp.currentCheckpointIndex) + " / " +
                                    std::to_string(cp.totalCheckpoints) + " checkpoints · " +
                                    std::to_string(cp.completedJobs) + " / " + std::to_string(cp.totalJobs) +
                                    " jobs · " + std::to_string(cp.generatedImages) + " images\nSuccess " +
                                    std::to_string(cp.successCount) + " / Failed " + std::to_string(cp.failureCount) +
                                    (cp.currentCheckpoint.empty() ? "" : "\n" + cp.currentCheckpoint));
  const bool submitting = p.status == PanelStatus::Submitting || controller_->running();
  // Comparing needs at least one tick, no submission or run in progress, and a template other than
  // Anima, whose facts name a UNETLoader model where this card swaps checkpoints.
  compareGenerate_->setEnabled(s.template_id != kAnimaTemplateId && !submitting && n > 0);
  const bool active = cp.status == CompareStatus::Running || cp.status == CompareStatus::Stopping;
  stopAfterCurrent_->setVisible(active);
  // After a stop request the button stays visible but disabled while the run winds down, so the
  // request cannot be clicked twice.
  stopAfterCurrent_->setEnabled(active && !cp.stopRequested);
}

}  // namespace varnook::frontend
