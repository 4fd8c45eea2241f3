#pragma once

namespace varnook {

inline constexpr const char* kProductName = "Varnook + ComfyUI Link";
inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kAppIdentifier = "com.varnook.comfyui-link";
// The short name in what the program names for the user: image file names,
// the pictures folder, saved workflow files.
inline constexpr const char* kShortProductName = "Varnook";

}  // namespace varnook
