/*
 * Pins the key strings of stabilityPathKeys and their order, so adding, renaming or moving a key
 * means changing the list here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stability_matrix_layout.h"

namespace varnook {
namespace {

TEST(StabilityPathKeys, listsTheNineKeysInOrder) {
  std::vector<std::string> keys;
  for (const auto& k : stabilityPathKeys()) keys.push_back(k.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"stability_matrix_exe", "data_dir", "comfyui_root", "comfyui_input",
                                            "comfyui_output", "checkpoints", "loras", "vae", "workflows"}));
}

}  // namespace
}  // namespace varnook
