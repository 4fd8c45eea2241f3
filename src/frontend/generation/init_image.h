#pragma once

// The picture an image template (img2img, upscale, ControlNet Canny) starts
// from: what the validator knows of it, and the checks, hash and upload the
// run makes before its first item is sent.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "frontend/generation/workflow_builder.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// The picture as the image panel (or the command line) names it.
struct InitImageSource {
  std::string path;
  int width = 0;  // its pixel size; 0 when not known yet
  int height = 0;

  bool operator==(const InitImageSource&) const = default;
};

// What a picture may be to be sent: 32 megapixels (8K UHD fits) and 64 MB.
// A larger one would only make ComfyUI run out of memory on the first node.
inline constexpr std::int64_t kMaxInitImagePixels = std::int64_t{32} * 1024 * 1024;
inline constexpr std::int64_t kMaxInitImageBytes = std::int64_t{64} * 1024 * 1024;

// Why a picture of this size cannot be used; empty when it can (or when the
// size is not known yet: the run checks the file itself).
std::string initImageSizeProblem(std::int64_t width, std::int64_t height);

// The path with the pixel size its header states (0 x 0 when the file is no
// picture this program reads). Reads a few bytes: blocking, but short.
InitImageSource describeInitImage(const std::string& path);

// The file read and checked, ready to upload.
struct PreparedInitImage {
  std::string path;
  std::string mediaType;
  std::string sha256;  // lower-case hex of the file's bytes
  int width = 0;
  int height = 0;
  std::string bytes;
};

// Reads the file (at most kMaxInitImageBytes) and checks from its header that
// it is a PNG, JPEG or WebP within kMaxInitImagePixels. Blocking: on the
// run's thread. Every refusal is a Japanese message naming the file.
Result<PreparedInitImage> readInitImage(const std::string& path);

// The name the picture is stored under in ComfyUI's input folder, from its
// content, so that running again reuses the same file:
// "Varnook_Init_<first 20 hex of the SHA-256>.<png|jpg|webp>".
std::string initImageUploadName(const PreparedInitImage& image);

// Uploads the picture (/upload/image with overwrite, the same command the
// vision analysis uses) and gives what the builder needs.
Result<InitImageUse> uploadInitImage(CoreClient& core, const std::string& apiUrl, const PreparedInitImage& image);

}  // namespace varnook::frontend
