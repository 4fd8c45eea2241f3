#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "frontend/generation/workflow_settings.h"
#include "frontend/services/task_runner.h"
#include "frontend/ui/common/card_widget.h"

namespace varnook::frontend {

class GenerationController;

// The card of the templates that start from a picture (img2img, upscale,
// ControlNet Canny), under the template card while one is chosen: the image
// panel's picture as it will be sent, and the chosen template's own
// settings. The thumbnail is decoded on the task runner.
class ImageTemplateCard : public CardWidget {
  Q_OBJECT

 public:
  ImageTemplateCard(GenerationController* controller, std::shared_ptr<TaskRunner> tasks, QWidget* parent = nullptr);

  // For tests and the screenshots.
  QLabel* thumbnail() const { return thumbnail_; }
  QLabel* sourceText() const { return sourceText_; }
  QDoubleSpinBox* denoiseField() const { return denoise_; }
  QComboBox* upscaleModelBox() const { return upscaleModel_; }
  QDoubleSpinBox* upscaleFactorField() const { return factor_; }
  QComboBox* controlNetBox() const { return controlNet_; }
  QDoubleSpinBox* controlNetStrengthField() const { return strength_; }

 private:
  void render();
  void loadThumbnail(const std::string& path);
  // A spin box bound to one number of the settings.
  QDoubleSpinBox* numberField(NumberFieldRange range, double step, double WorkflowSettings::*member, QWidget* parent);
  QCheckBox* flagField(const char* text, bool WorkflowSettings::*member, QWidget* parent);
  // The model box of a loader: "(none)" first when `noneText` is given.
  QComboBox* modelField(std::string WorkflowSettings::*member, QWidget* parent);
  void fillModels(QComboBox* box, const std::vector<std::string>& names, const std::string& chosen,
                  const char* noneText);

  GenerationController* controller_;
  std::shared_ptr<TaskRunner> tasks_;
  TaskHandle thumbnailTask_;
  std::string thumbnailPath_;
  QLabel* thumbnail_ = nullptr;
  QLabel* sourceText_ = nullptr;
  QLabel* sizeText_ = nullptr;
  QWidget* img2img_ = nullptr;
  QWidget* upscale_ = nullptr;
  QWidget* controlnet_ = nullptr;
  QCheckBox* sizeFromImage_ = nullptr;
  QLabel* sizeNote_ = nullptr;
  QDoubleSpinBox* denoise_ = nullptr;
  QComboBox* upscaleModel_ = nullptr;
  QDoubleSpinBox* factor_ = nullptr;
  QCheckBox* secondPass_ = nullptr;
  QDoubleSpinBox* secondDenoise_ = nullptr;
  QComboBox* controlNet_ = nullptr;
  QDoubleSpinBox* strength_ = nullptr;
  QDoubleSpinBox* start_ = nullptr;
  QDoubleSpinBox* end_ = nullptr;
  QDoubleSpinBox* cannyLow_ = nullptr;
  QDoubleSpinBox* cannyHigh_ = nullptr;
};

}  // namespace varnook::frontend
