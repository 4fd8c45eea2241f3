// The image templates' side of the shell: "この画像から生成" from the
// extraction panel, the output panel and the library, and the picture a
// restored img2img / upscale / ControlNet job started from.

#include <algorithm>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {

// Paths as the intake and the records write them: the same file whatever
// the separators.
std::string pathKey(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool isPath(const LoadedImage& image, const std::string& path) {
  const std::string key = pathKey(path);
  return pathKey(image.sourcePath) == key || pathKey(image.path) == key;
}

}  // namespace

void ShellController::generateFromImage(const std::string& path, const std::string& positive,
                                        const std::string& negative) {
  if (text::isBlank(path)) {
    notices_->showToast("この画像のファイルがありません。保存済みの画像で使えます。", ToastTone::Warning);
    return;
  }
  PendingImageUse use{path, std::nullopt, true};
  if (!text::isBlank(positive) || !text::isBlank(negative)) use.prompts = std::pair(positive, negative);
  notices_->appendDiagnosticLog("generate from image: " + path);
  if (intake_->current() && isPath(*intake_->current(), path)) {
    applyImageUse(use);
    changed();
    return;
  }
  pendingImageUse_ = std::move(use);
  intake_->openPath(path);
}

void ShellController::restoreInitImage(const InitImageRef& image) {
  if (intake_->current() && isPath(*intake_->current(), image.path)) return;
  pendingImageUse_ = PendingImageUse{image.path, std::nullopt, false};
  notices_->appendDiagnosticLog("restore source image: " + image.path);
  // A picture that has gone is asked for, or said to be missing.
  intake_->openPath(image.path, /*askWhenMissing=*/true);
}

bool ShellController::takePendingImageUse(const LoadedImage& image) {
  if (!pendingImageUse_) return false;
  PendingImageUse use = std::move(*pendingImageUse_);
  pendingImageUse_.reset();
  // A restore's picture may come back under another path, the one the user
  // chose in place of a missing file; "この画像から生成" wants its own file,
  // and any other image (its file failed to load) is an ordinary drop.
  if (use.chooseImg2Img && !isPath(image, use.path)) return false;
  applyImageUse(use);
  notices_->appendDiagnosticLog("image panel source: " + image.path);
  changed();
  return true;
}

void ShellController::applyImageUse(const PendingImageUse& use) {
  if (use.prompts) prompts_->setPrompts(use.prompts->first, use.prompts->second);
  if (use.chooseImg2Img && generation_->panel().settings.template_id != kImg2ImgTemplateId) {
    generation_->chooseTemplate(kImg2ImgTemplateId);
  }
  if (use.chooseImg2Img) {
    notices_->showToast("この画像から生成: img2imgを選びました。Denoiseを確認してGenerateしてください。",
                        ToastTone::Success);
  }
}

}  // namespace varnook::frontend
