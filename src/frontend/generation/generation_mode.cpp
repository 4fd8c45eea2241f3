/*
 * Keeps the table of generation modes with their ids and display texts, and stores the active mode
 * in the local store. Lookups by enum use the table position, lookups by id search it, and loading
 * falls back to Standard.
 */
#include "frontend/generation/generation_mode.h"

namespace varnook::frontend {

const std::vector<GenerationModeInfo>& generationModes() {
  // The entries must follow the order of the GenerationMode values, because generationModeInfo()
  // uses the enum value as the index.
  static const std::vector<GenerationModeInfo> modes{
      {GenerationMode::Standard, "standard", "Standard", "Std",
       "通常のSD1.5 / SDXL / Animagine / Illustrious / NoobAI / Anime SDXL", "通常SD / SDXL / Anime SDXL向け"},
      {GenerationMode::Pony, "pony", "Pony", "Pony", "Pony系、Pony派生のCheckpoint",
       "Pony系CheckpointとPony用Prompt向け"},
      {GenerationMode::Anima, "anima", "Anima", "Anima", "Anima Base / Qwen関連 / diffusion_models系",
       "Anima / Qwen系など専用workflow候補"},
      {GenerationMode::Advanced, "advanced", "Advanced", "Adv", "Flux / unknown / future custom workflow",
       "特殊 / 不明 / 手動確認が必要なモデル"},
  };
  return modes;
}

const GenerationModeInfo& generationModeInfo(GenerationMode mode) {
  // at() throws std::out_of_range for a value without a table entry.
  return generationModes().at(static_cast<std::size_t>(mode));
}

const std::string& generationModeId(GenerationMode mode) { return generationModeInfo(mode).id; }

std::optional<GenerationMode> parseGenerationMode(std::string_view id) {
  for (const GenerationModeInfo& info : generationModes()) {
    // The match is exact, including case: "pony" is found, "Pony" is not.
    if (info.id == id) return info.mode;
  }
  return std::nullopt;
}

GenerationMode loadActiveGenerationMode(const LocalStore& store) {
  const std::optional<std::string> stored = store.value(kActiveGenerationModeKey);
  if (!stored) return GenerationMode::Standard;
  // An id that is no longer known is treated like a missing one.
  return parseGenerationMode(*stored).value_or(GenerationMode::Standard);
}

void saveActiveGenerationMode(LocalStore& store, GenerationMode mode) {
  // The mode is a convenience; an unwritable store must not disturb the caller.
  (void)store.set(kActiveGenerationModeKey, generationModeId(mode));
}

}  // namespace varnook::frontend
