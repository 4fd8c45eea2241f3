/*
 * Collects the errors and warnings for a run that starts from a picture. validateImageTemplate
 * runs the checks on the picture and the node classes first, then those of the template at hand.
 * The checks append to one shared WorkflowValidation and none stops the next, so several problems
 * can be reported together. The node list and the checkpoint rule mirror the graphs built in
 * image_workflows.cpp and have to change with them.
 */
#include "frontend/generation/image_template_validation.h"

#include <algorithm>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/generation/image_workflows.h"
#include "frontend/generation/model_name_resolution.h"

namespace varnook::frontend {

namespace {

// Used for the bounds in messages only: a bound of 0.001 would be shown as 0.00, while the
// comparison uses the full value.
std::string twoDecimals(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

void checkRange(double value, NumberFieldRange range, const std::string& label, WorkflowValidation& out) {
  if (!range.contains(value)) {
    out.errors.push_back(label + "は" + twoDecimals(range.min) + "〜" + twoDecimals(range.max) + "で指定してください。");
  }
}

void checkPicture(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, WorkflowValidation& out) {
  if (!in.initImage || text::isBlank(in.initImage->path)) {
    out.errors.push_back(tpl.label +
                         "には元画像が必要です。画像パネルに画像をドロップするか、「この画像から生成」を使ってください。");
    return;
  }
  // A size of 0 x 0 means not known yet and gives no problem here; readInitImage checks the file's
  // own header later.
  const std::string problem = initImageSizeProblem(in.initImage->width, in.initImage->height);
  if (!problem.empty()) out.errors.push_back(problem);
}

void checkNodes(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, WorkflowValidation& out) {
  // An empty list means that nothing has been reported yet, not that every node is missing, so it
  // gives one warning instead of an error per node.
  if (in.availableNodes.empty()) {
    out.warnings.push_back(tpl.label + "に必要なノードの有無をまだ確認できていません。ComfyUI接続後に再確認してください。");
    return;
  }
  for (const std::string& node : imageTemplateNodeClasses(in.settings)) {
    if (std::find(in.availableNodes.begin(), in.availableNodes.end(), node) != in.availableNodes.end()) continue;
    out.errors.push_back(tpl.label + "に必要なノードがComfyUIにありません: Missing node: " + node);
  }
}

// The model of a loader: chosen, and among the names ComfyUI offered.
void checkModel(const std::string& chosen, const std::vector<std::string>& names, const std::string& label,
                const std::string& folder, WorkflowValidation& out) {
  // Tested before the choice: with no names on offer, asking the user to select one would not
  // help, so the message names the folder to fill.
  if (names.empty()) {
    out.errors.push_back("ComfyUIの /object_info に" + label + "がありません。models/" + folder +
                         " に置いてから接続テストをやり直してください。");
    return;
  }
  if (text::isBlank(chosen)) {
    out.errors.push_back(label + "が選択されていません。");
    return;
  }
  reportModelNameResolution(out, label, resolveComfyModelName(chosen, names), names);
}

void validateImg2Img(const WorkflowSettings& s, WorkflowValidation& out) {
  checkRange(s.img2img_denoise, kImageDenoiseRange, "img2imgのDenoise", out);
}

void validateUpscale(const WorkflowValidationInput& in, WorkflowValidation& out) {
  const WorkflowSettings& s = in.settings;
  const std::vector<std::string>& names = in.modelNameOptions.upscaleModelNames;
  // No model is a valid choice, since buildUpscaleGraph then resizes with lanczos alone. A model
  // that is named must resolve like any other.
  if (text::isBlank(s.upscale_model)) {
    out.warnings.push_back(names.empty()
                               ? "ComfyUIの /object_info にアップスケールモデルがありません。lanczosでの拡大になります。"
                               : "アップスケールモデルが未選択のため、lanczosで拡大します。");
  } else {
    checkModel(s.upscale_model, names, "アップスケールモデル", "upscale_models", out);
  }
  checkRange(s.upscale_factor, kUpscaleFactorRange, "拡大倍率", out);
  if (s.upscale_second_pass) checkRange(s.upscale_denoise, kImageDenoiseRange, "2パス目のDenoise", out);
  // Skipped for a factor already refused above, so that one mistake does not give two messages. A
  // 4000 x 3000 picture at factor 2 becomes 8000 x 6000, or 48 million pixels, and is refused
  // although the source itself passes.
  if (in.initImage && in.initImage->width > 0 && in.initImage->height > 0 && kUpscaleFactorRange.contains(s.upscale_factor)) {
    const InitImageUse picture{"", in.initImage->width, in.initImage->height};
    const auto [w, h] = upscaledPictureSize(s, picture);
    if (!initImageSizeProblem(w, h).empty()) {
      out.errors.push_back("拡大後の画像が大きすぎます（" + std::to_string(w) + " x " + std::to_string(h) +
                           "）。倍率を下げてください。");
    }
  }
}

void validateControlNet(const WorkflowValidationInput& in, WorkflowValidation& out) {
  const WorkflowSettings& s = in.settings;
  checkModel(s.controlnet_model, in.modelNameOptions.controlNetNames, "ControlNetモデル", "controlnet", out);
  checkRange(s.controlnet_strength, kControlNetStrengthRange, "ControlNetの強さ", out);
  checkRange(s.controlnet_start, kPercentRange, "ControlNetの開始", out);
  checkRange(s.controlnet_end, kPercentRange, "ControlNetの終了", out);
  // Equal start and end pass. Canny thresholds in the wrong order only warn, because the graph can
  // still run.
  if (s.controlnet_start > s.controlnet_end) out.errors.push_back("ControlNetの開始は終了以下にしてください。");
  checkRange(s.canny_low, kCannyThresholdRange, "Cannyの下限しきい値", out);
  checkRange(s.canny_high, kCannyThresholdRange, "Cannyの上限しきい値", out);
  if (s.canny_low >= s.canny_high) {
    out.warnings.push_back("Cannyの下限しきい値が上限以上です。輪郭がほとんど取れない可能性があります。");
  }
}

}  // namespace

// Lists what the graph may need: ImageScale and ImageScaleBy are included even though the builders
// leave them out when the size already fits.
std::vector<std::string> imageTemplateNodeClasses(const WorkflowSettings& s) {
  if (s.template_id == kImg2ImgTemplateId) return {"LoadImage", "ImageScale", "VAEEncode"};
  if (s.template_id == kUpscaleTemplateId) {
    std::vector<std::string> nodes{"LoadImage"};
    if (!text::isBlank(s.upscale_model)) {
      nodes.push_back("UpscaleModelLoader");
      nodes.push_back("ImageUpscaleWithModel");
    }
    nodes.push_back("ImageScaleBy");
    if (s.upscale_second_pass) nodes.push_back("VAEEncode");
    return nodes;
  }
  if (s.template_id == kControlNetCannyTemplateId) {
    return {"LoadImage", "Canny", "ControlNetLoader", "ControlNetApplyAdvanced"};
  }
  return {};
}

bool templateNeedsCheckpoint(const WorkflowSettings& s) {
  return !(s.template_id == kUpscaleTemplateId && !s.upscale_second_pass);
}

// `tpl` must be the template that `in.settings.template_id` names: the node list is chosen by the
// settings, the checks below by `tpl.id`.
void validateImageTemplate(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, WorkflowValidation& out) {
  checkPicture(in, tpl, out);
  checkNodes(in, tpl, out);
  if (tpl.id == kImg2ImgTemplateId) validateImg2Img(in.settings, out);
  if (tpl.id == kUpscaleTemplateId) validateUpscale(in, out);
  if (tpl.id == kControlNetCannyTemplateId) validateControlNet(in, out);
}

}  // namespace varnook::frontend
