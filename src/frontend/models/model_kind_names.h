#pragma once

// How a model kind is spelled in the index file and the command line's JSON
// (and read back from `--kind`).

#include <array>
#include <utility>

#include "frontend/common/enum_names.h"
#include "frontend/models/model_entry.h"

namespace varnook::frontend {

inline constexpr EnumNames kModelKindNames{std::array{
    std::pair{ModelKind::Checkpoint, "checkpoint"}, std::pair{ModelKind::Lora, "lora"},
    std::pair{ModelKind::Vae, "vae"},               std::pair{ModelKind::Unet, "unet"},
    std::pair{ModelKind::TextEncoder, "text_encoder"}, std::pair{ModelKind::Upscale, "upscale"},
    std::pair{ModelKind::ControlNet, "controlnet"}}};

}  // namespace varnook::frontend
