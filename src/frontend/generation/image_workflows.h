#pragma once

// The graphs of the templates that start from the image panel's picture:
// img2img, upscale and ControlNet Canny. Pure like the rest of the builder;
// the picture is already in ComfyUI's input folder under
// `input.initImage->uploadedName` (an absent picture gives an empty name,
// which the validator has refused before).

#include <string_view>
#include <utility>

#include "frontend/generation/workflow_builder.h"

namespace varnook::frontend {

// The largest side an image template samples at, as for txt2img.
inline constexpr int kMaxInitSampleSide = 2048;

// The size img2img and ControlNet sample at: the picture's own size (scaled
// within 64 to 2048 a side keeping its shape) when the settings say so and the
// size is known, else the settings' width and height; each side on the
// 8-pixel grid the SD-family VAEs need, at least 64.
std::pair<int, int> initSampleSize(const WorkflowSettings& settings, const std::optional<InitImageUse>& image);

// The scale an upscale model works at, read from its name the way these
// files are named ("4x-UltraSharp", "RealESRGAN_x4plus", "2x_..."); 4 when
// the name does not say.
int upscaleModelNativeScale(std::string_view modelName);

// The picture's size after the upscale template (factor times its size).
std::pair<std::int64_t, std::int64_t> upscaledPictureSize(const WorkflowSettings& settings, const InitImageUse& image);

// The settings of the template the settings name that only the image
// templates use, under their stored names: what a record keeps of them.
// Empty for the txt2img templates.
Json imageTemplateSettingsJson(const WorkflowSettings& settings);

WorkflowGraph buildImg2ImgGraph(const WorkflowBuildInput& input, Random& random);
WorkflowGraph buildUpscaleGraph(const WorkflowBuildInput& input, Random& random);
WorkflowGraph buildControlNetCannyGraph(const WorkflowBuildInput& input, Random& random);

}  // namespace varnook::frontend
