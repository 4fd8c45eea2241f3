#pragma once

// Where a Stability Matrix install keeps things. Two lists on purpose:
// install detection reports ONE path per key (the first candidate that
// exists), while the model library scan lists the models of EVERY standard
// folder of a kind, so it names both spellings a folder is found under
// ("Checkpoints"/"checkpoints", "VAE"/"vae") and none outside the install's
// own Data and ComfyUI package folders.

#include <vector>

namespace varnook {

// One of the nine well-known places, with the relative paths tried for it in
// order. The core's detection and the front end's fallback without a core
// both walk this table.
struct StabilityPathKey {
  const char* key;
  const char* label;
  std::vector<const char*> detectionCandidates;
};

const std::vector<StabilityPathKey>& stabilityPathKeys();

// The standard folders a model library scan adds below the root, per kind,
// in priority order.
struct ModelScanStandardFolders {
  std::vector<const char*> checkpoints;
  std::vector<const char*> loras;
  std::vector<const char*> vae;
};

const ModelScanStandardFolders& modelScanStandardFolders();

}  // namespace varnook
