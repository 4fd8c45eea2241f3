#pragma once

namespace varnook {

inline constexpr const char* kProductName = "Varnook + ComfyUI Link";
inline constexpr const char* kProductVersion = "0.1.0";
inline constexpr const char* kAppIdentifier = "com.varnook.comfyui-link";

}  // namespace varnook
