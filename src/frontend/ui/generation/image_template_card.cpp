/*
 * Builds the card's widgets once and then keeps them in step with the controller, from which the
 * settings are read rather than stored here. An edit goes out from the field handlers: each copies
 * the controller's current WorkflowSettings, changes one member and passes the copy to
 * updateSettings. State comes back through stateChanged, on which render picks the visible section
 * and refills the fields with their signals blocked, so that a refill is not taken for an edit.
 * render also starts a thumbnail decode when the picture's path changes; thumbnailPath_ names the
 * picture wanted now, and a late result for another path is dropped.
 */
#include "frontend/ui/generation/image_template_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/image_workflows.h"
#include "frontend/services/image_limits.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::fromQString;
using text::toQString;

namespace {

constexpr int kThumbnailSide = 112;
constexpr const char* kNoUpscaleModel = "(なし: lanczosで拡大)";
constexpr const char* kNoControlNet = "(未選択)";

// Caption above, field below, two to a row.
class FieldGrid {
 public:
  // grid_ starts without a parent, so the caller has to hand layout() to another layout with
  // addLayout, which takes ownership. The helper can then go out of scope while the grid lives on.
  explicit FieldGrid(QWidget* owner) : owner_(owner), grid_(new QGridLayout()) {
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(4);
  }
  void add(const char* caption, QWidget* field) {
    // A field takes two grid rows, caption then widget. The fourth field has cell_ 3, so its
    // caption lands in row 2, column 1, and the widget in row 3 below it.
    const int row = (cell_ / 2) * 2;
    const int column = cell_ % 2;
    grid_->addWidget(makeLabel(caption, "caption", owner_), row, column);
    grid_->addWidget(field, row + 1, column);
    field->setAccessibleName(caption);
    ++cell_;
  }
  void addWide(QWidget* field) {
    const int row = ((cell_ + 1) / 2) * 2;
    grid_->addWidget(field, row, 0, 1, 2);
    cell_ = (row / 2 + 1) * 2;
  }
  QGridLayout* layout() const { return grid_; }

 private:
  QWidget* owner_;
  QGridLayout* grid_;
  int cell_ = 0;
};

// Hands the new widget's layout back through `layout`, which must point at a real variable. The
// zero margins keep a section flush with the rest of the card.
QWidget* section(QWidget* parent, QVBoxLayout** layout) {
  auto* w = new QWidget(parent);
  *layout = new QVBoxLayout(w);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(6);
  return w;
}

}  // namespace

ImageTemplateCard::ImageTemplateCard(GenerationController* controller, std::shared_ptr<TaskRunner> tasks,
                                     QWidget* parent)
    : CardWidget("元画像から生成", "Source Image", parent), controller_(controller), tasks_(std::move(tasks)) {
  setAccessibleName("元画像から生成");

  auto* source = new QFrame(this);
  source->setObjectName("subPanel");
  auto* sourceRow = new QHBoxLayout(source);
  sourceRow->setContentsMargins(10, 10, 10, 10);
  sourceRow->setSpacing(12);
  thumbnail_ = new QLabel(source);
  thumbnail_->setObjectName("sourceThumbnail");
  thumbnail_->setFixedSize(kThumbnailSide, kThumbnailSide);
  thumbnail_->setAlignment(Qt::AlignCenter);
  sourceRow->addWidget(thumbnail_);
  auto* sourceTexts = new QVBoxLayout();
  sourceTexts->setSpacing(4);
  sourceText_ = makeLabel({}, "strong", source);
  sizeText_ = makeLabel({}, "muted", source);
  sourceTexts->addWidget(sourceText_);
  sourceTexts->addWidget(sizeText_);
  sourceTexts->addStretch(1);
  sourceRow->addLayout(sourceTexts, 1);
  body()->addWidget(source);

  // Shared by the three sections: each section() call points it at the new layout, so a section's
  // rows have to be added before the next call.
  QVBoxLayout* layout = nullptr;
  img2img_ = section(this, &layout);
  {
    FieldGrid grid(img2img_);
    denoise_ = numberField(kImageDenoiseRange, 0.05, &WorkflowSettings::img2img_denoise, img2img_);
    grid.add("Denoise（変化の強さ）", denoise_);
    layout->addLayout(grid.layout());
    layout->addWidget(makeLabel("低いほど元画像に近く、高いほどPromptに沿って描き直します。", "muted", img2img_));
  }
  body()->addWidget(img2img_);

  upscale_ = section(this, &layout);
  {
    FieldGrid grid(upscale_);
    upscaleModel_ = modelField(&WorkflowSettings::upscale_model, upscale_);
    grid.add("Upscale Model", upscaleModel_);
    factor_ = numberField(kUpscaleFactorRange, 0.5, &WorkflowSettings::upscale_factor, upscale_);
    factor_->setDecimals(1);
    factor_->setSuffix(" x");
    grid.add("倍率", factor_);
    secondPass_ = flagField("2パス目（低Denoiseで仕上げ）", &WorkflowSettings::upscale_second_pass, upscale_);
    grid.add("Second Pass", secondPass_);
    secondDenoise_ = numberField(kImageDenoiseRange, 0.05, &WorkflowSettings::upscale_denoise, upscale_);
    grid.add("2パス目のDenoise", secondDenoise_);
    layout->addLayout(grid.layout());
  }
  body()->addWidget(upscale_);

  controlnet_ = section(this, &layout);
  {
    FieldGrid grid(controlnet_);
    controlNet_ = modelField(&WorkflowSettings::controlnet_model, controlnet_);
    grid.add("ControlNet Model", controlNet_);
    strength_ = numberField(kControlNetStrengthRange, 0.05, &WorkflowSettings::controlnet_strength, controlnet_);
    grid.add("強さ", strength_);
    start_ = numberField(kPercentRange, 0.05, &WorkflowSettings::controlnet_start, controlnet_);
    grid.add("開始 (start)", start_);
    end_ = numberField(kPercentRange, 0.05, &WorkflowSettings::controlnet_end, controlnet_);
    grid.add("終了 (end)", end_);
    cannyLow_ = numberField(kCannyThresholdRange, 0.05, &WorkflowSettings::canny_low, controlnet_);
    grid.add("Canny 下限", cannyLow_);
    cannyHigh_ = numberField(kCannyThresholdRange, 0.05, &WorkflowSettings::canny_high, controlnet_);
    grid.add("Canny 上限", cannyHigh_);
    layout->addLayout(grid.layout());
  }
  body()->addWidget(controlnet_);

  sizeFromImage_ = flagField("元画像のサイズで生成する（8の倍数に丸めます）", &WorkflowSettings::init_size_from_image, this);
  body()->addWidget(sizeFromImage_);
  sizeNote_ = makeLabel("元画像のサイズを使うため、Generation SettingsのWidth / Heightは使いません。", "muted", this);
  body()->addWidget(sizeNote_);

  // render uses the fields built above, so both the connection and the first call come after them;
  // earlier it would meet null pointers.
  connect(controller_, &GenerationController::stateChanged, this, &ImageTemplateCard::render);
  render();
}

// The range is set before valueChanged is connected, so a minimum above zero, which moves the
// value, is not sent out as an edit.
QDoubleSpinBox* ImageTemplateCard::numberField(NumberFieldRange range, double step, double WorkflowSettings::*member,
                                               QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(range.min, range.max);
  spin->setSingleStep(step);
  spin->setDecimals(2);
  // Otherwise typing 0.45 would send the values passed through on the way. Now a typed number
  // arrives on Return or on leaving the field.
  spin->setKeyboardTracking(false);
  connect(spin, &QDoubleSpinBox::valueChanged, this, [this, member](double value) {
    // Copied at the moment of the edit, so changes made to other members since the card was built
    // are kept.
    WorkflowSettings next = controller_->panel().settings;
    if (next.*member == value) return;
    next.*member = value;
    controller_->updateSettings(next);
  });
  return spin;
}

// toggled also fires when code calls setChecked, which is why render blocks the box while
// refilling it.
QCheckBox* ImageTemplateCard::flagField(const char* caption, bool WorkflowSettings::*member, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
    WorkflowSettings next = controller_->panel().settings;
    if (next.*member == on) return;
    next.*member = on;
    controller_->updateSettings(next);
  });
  return box;
}

// activated comes only from the user's pick, not from setCurrentIndex, so refilling the box sends
// nothing. The name is read from the item data because the caption can be the none text or carry a
// suffix.
QComboBox* ImageTemplateCard::modelField(std::string WorkflowSettings::*member, QWidget* parent) {
  auto* box = new QComboBox(parent);
  connect(box, &QComboBox::activated, this, [this, box, member](int index) {
    WorkflowSettings next = controller_->panel().settings;
    next.*member = fromQString(box->itemData(index).toString());
    controller_->updateSettings(next);
  });
  return box;
}

void ImageTemplateCard::fillModels(QComboBox* box, const std::vector<std::string>& names, const std::string& chosen,
                                   const char* noneText) {
  const QSignalBlocker block(box);
  box->clear();
  box->addItem(QString::fromUtf8(noneText), QString());
  for (const std::string& name : names) box->addItem(toQString(name), toQString(name));
  // A stored name ComfyUI no longer offers stays visible, so that the
  // validation's message about it can be read against it.
  if (!chosen.empty() && box->findData(toQString(chosen)) < 0) box->addItem(toQString(chosen + " (候補外)"), toQString(chosen));
  // A non-empty name is in the list by now, either offered or appended above. Should findData
  // still return -1, the none entry at index 0 is selected.
  box->setCurrentIndex(std::max(0, box->findData(toQString(chosen))));
}

void ImageTemplateCard::render() {
  const WorkflowSettings& s = controller_->panel().settings;
  const WorkflowTemplate& tpl = templateById(s.template_id);
  setVisible(tpl.usesInitImage);
  // The hidden card keeps its old field values; they are refilled by the next stateChanged that
  // finds a picture template chosen.
  if (!tpl.usesInitImage) return;
  img2img_->setVisible(tpl.id == kImg2ImgTemplateId);
  upscale_->setVisible(tpl.id == kUpscaleTemplateId);
  controlnet_->setVisible(tpl.id == kControlNetCannyTemplateId);
  sizeFromImage_->setVisible(tpl.id != kUpscaleTemplateId);

  const std::optional<InitImageSource>& image = controller_->environment().initImage;
  if (!image || image->path.empty()) {
    setLabelText(sourceText_, "画像パネルに画像がありません");
    setLabelText(sizeText_, "画像をドロップするか、出力・ライブラリ・解析結果の「この画像から生成」を使ってください。");
    thumbnail_->setPixmap({});
    thumbnail_->setText("No image");
    // Forgetting the path makes the same picture load again if it comes back, and a decode still
    // running no longer matches when it ends.
    thumbnailPath_.clear();
  } else {
    setLabelText(sourceText_, std::string(text::lastPathSegment(image->path)));
    std::string size = "元画像 " + std::to_string(image->width) + " x " + std::to_string(image->height);
    const InitImageUse use{"", image->width, image->height};
    if (tpl.id == kUpscaleTemplateId) {
      const auto [w, h] = upscaledPictureSize(s, use);
      size += "\n拡大後 " + std::to_string(w) + " x " + std::to_string(h);
    } else {
      const auto [w, h] = initSampleSize(s, use);
      size += "\n生成サイズ " + std::to_string(w) + " x " + std::to_string(h);
    }
    setLabelText(sizeText_, size);
    // render runs on each state change, so without the path check an edit of a number would decode
    // the picture again.
    if (image->path != thumbnailPath_) loadThumbnail(image->path);
  }

  const ModelNameOptions& names = controller_->environment().modelNameOptions;
  fillModels(upscaleModel_, names.upscaleModelNames, s.upscale_model, kNoUpscaleModel);
  fillModels(controlNet_, names.controlNetNames, s.controlnet_model, kNoControlNet);
  const std::pair<QDoubleSpinBox*, double> numbers[] = {
      {denoise_, s.img2img_denoise}, {factor_, s.upscale_factor},     {secondDenoise_, s.upscale_denoise},
      {strength_, s.controlnet_strength}, {start_, s.controlnet_start}, {end_, s.controlnet_end},
      {cannyLow_, s.canny_low},        {cannyHigh_, s.canny_high}};
  for (const auto& [spin, value] : numbers) {
    // setValue rounds to the decimals shown: a stored 0.333 becomes 0.33. Unblocked, that would
    // reach the numberField handler as an edit and overwrite the stored value during a render.
    const QSignalBlocker block(spin);
    spin->setValue(value);
  }
  {
    const QSignalBlocker block(secondPass_);
    secondPass_->setChecked(s.upscale_second_pass);
  }
  secondDenoise_->setEnabled(s.upscale_second_pass);
  sizeNote_->setVisible(tpl.id != kUpscaleTemplateId && s.init_size_from_image);
  const QSignalBlocker block(sizeFromImage_);
  sizeFromImage_->setChecked(s.init_size_from_image);
}

void ImageTemplateCard::loadThumbnail(const std::string& path) {
  // Recorded before the task starts, so renders during the decode see the same path and do not
  // start a second one.
  thumbnailPath_ = path;
  thumbnail_->setText("…");
  if (!tasks_) return;
  if (thumbnailTask_.valid()) thumbnailTask_.stop();
  thumbnailTask_ = tasks_->run<QImage>(
      this,
      [path](TaskControl&) {
        // The work captures only its own copy of the path and touches no widget, as it may run
        // beside the GUI thread.
        QImageReader reader(toQString(path));
        reader.setAutoTransform(true);
        // QImageReader can report the size without decoding the pixels, so the limit is checked
        // before the memory for them is needed. A picture over the limit gives a null image, which
        // the result handler shows as a message.
        const QSize size = reader.size();
        if (size.isValid() && !withinDecodeLimit(size.width(), size.height())) return QImage();
        // Scaling as part of the read avoids keeping a full-size image. 4000 x 3000 becomes 112 x
        // 84; the box is square, so a picture turned by its orientation tag, 84 x 112, still fits.
        if (size.isValid()) reader.setScaledSize(size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio));
        return reader.read();
      },
      [this, path](const TaskResult<QImage>& result) {
        thumbnailTask_ = TaskHandle();
        // The image panel may have moved on to another picture, or to none, while this one was
        // decoded.
        if (path != thumbnailPath_) return;
        if (!result.ok() || result.value->isNull()) {
          thumbnail_->setText("表示できません");
          return;
        }
        // The conversion waits until here because QPixmap belongs to the GUI thread, while a
        // QImage can be made on another one.
        thumbnail_->setPixmap(QPixmap::fromImage(*result.value));
      });
}

}  // namespace varnook::frontend
