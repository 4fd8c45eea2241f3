/*
 * Checks the table of generation modes, the parsing of their ids, and the saving and loading of
 * the active mode through a key/value store. The id ties these together: the table lists it,
 * saving writes it bare, and loading accepts it only on an exact match. Whatever cannot be read or
 * parsed loads as Standard.
 */
#include "frontend/generation/generation_mode.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(GenerationModes, TableInTabOrder) {
  const auto& modes = generationModes();
  ASSERT_EQ(modes.size(), 4u);
  EXPECT_EQ(modes[0].id, "standard");
  EXPECT_EQ(modes[0].shortLabel, "Std");
  EXPECT_EQ(modes[0].description, "通常のSD1.5 / SDXL / Animagine / Illustrious / NoobAI / Anime SDXL");
  EXPECT_EQ(modes[1].summary, "Pony系CheckpointとPony用Prompt向け");
  EXPECT_EQ(modes[2].description, "Anima Base / Qwen関連 / diffusion_models系");
  EXPECT_EQ(modes[3].label, "Advanced");
  EXPECT_EQ(modes[3].shortLabel, "Adv");
  EXPECT_EQ(modes[3].summary, "特殊 / 不明 / 手動確認が必要なモデル");
  // The table and generationModeId must agree, otherwise a saved mode might not match the entry it
  // came from.
  for (const auto& info : modes) EXPECT_EQ(generationModeId(info.mode), info.id);
}

TEST(GenerationModes, OnlyExactIdsParse) {
  EXPECT_EQ(parseGenerationMode("pony"), GenerationMode::Pony);
  EXPECT_EQ(parseGenerationMode("Pony"), std::nullopt);
  EXPECT_EQ(parseGenerationMode(" anima"), std::nullopt);
  EXPECT_EQ(parseGenerationMode(""), std::nullopt);
}

TEST(ActiveGenerationMode, StoredAsBareIdAndRoundTrips) {
  MemoryLocalStore store;
  saveActiveGenerationMode(store, GenerationMode::Anima);
  EXPECT_EQ(store.value(kActiveGenerationModeKey), std::optional<std::string>("anima"));
  EXPECT_EQ(loadActiveGenerationMode(store), GenerationMode::Anima);
}

TEST(ActiveGenerationMode, InvalidMissingOrUnreadableReadsAsStandard) {
  // The quoted "pony" is the JSON form of the id. It is refused because the id is stored without
  // quotes.
  for (const char* stored : {"Pony", "flux", "\"pony\"", ""}) {
    MemoryLocalStore store;
    ASSERT_TRUE(store.set(kActiveGenerationModeKey, stored));
    EXPECT_EQ(loadActiveGenerationMode(store), GenerationMode::Standard) << stored;
  }
  MemoryLocalStore empty;
  EXPECT_EQ(loadActiveGenerationMode(empty), GenerationMode::Standard);

  MemoryLocalStore unreadable;
  // A valid id is planted before reads start failing, so Standard can only come from the failed
  // read.
  ASSERT_TRUE(unreadable.set(kActiveGenerationModeKey, "pony"));
  unreadable.setFailReads(true);
  EXPECT_EQ(loadActiveGenerationMode(unreadable), GenerationMode::Standard);
}

TEST(ActiveGenerationMode, UnwritableStoreIsLeftAlone) {
  MemoryLocalStore store;
  // Pony is stored while writes still work. Reading it back afterwards shows that the failed save
  // neither replaced nor cleared it.
  ASSERT_TRUE(store.set(kActiveGenerationModeKey, "pony"));
  store.setFailWrites(true);
  saveActiveGenerationMode(store, GenerationMode::Advanced);
  EXPECT_EQ(loadActiveGenerationMode(store), GenerationMode::Pony);
}

}  // namespace
}  // namespace varnook::frontend
