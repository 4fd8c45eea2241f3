#pragma once

// What the model library panel and the current-model card show, computed
// from the configuration, the active mode and the add-ons without widgets.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/model_classification.h"
#include "frontend/generation/prompt_addons.h"

namespace varnook::frontend {

// The scanned files of one kind ("checkpoints", "loras", "vaes") of a scan record.
std::vector<ModelFileEntry> scannedFiles(const Json& lastScan, const char* kind);

// The checkpoints the panel lists: those of the active mode, then those whose
// lower-cased "name path" contains the lower-cased, trimmed search text.
std::vector<ModelFileEntry> listedCheckpoints(const std::vector<ModelFileEntry>& scanned, GenerationMode mode,
                                              const std::string& search);

// "Standard {n} / Pony {n} / Anima {n} / Adv+Unknown {n}".
std::string checkpointFamilyCounts(const std::vector<ModelFileEntry>& scanned);

// A selector over scanned files: the empty first option with the placeholder,
// the stored value when no listed file has it as path, then the files.
struct FileOption {
  std::string value;
  std::string caption;
  bool operator==(const FileOption&) const = default;
};
// Entries of `comfyOnly` (names ComfyUI reported that no scanned file stands
// for) are captioned "{name} · ComfyUI".
std::vector<FileOption> fileFieldOptions(const std::vector<ModelFileEntry>& files, const std::string& stored,
                                         const std::string& placeholder,
                                         const std::vector<std::string>& comfyOnly = {});

// The scanned files of one kind together with the names ComfyUI reported for
// it at the last connection test, so that a model on a ComfyUI whose folders
// were not scanned (another machine, an undetected install) can be picked.
// A ComfyUI name that a scanned file stands for (same name or same last path
// segment, without case) is not listed twice; ComfyUI's pseudo-VAE
// "pixel_space" is no file and is left out.
struct ModelChoices {
  std::vector<ModelFileEntry> files;   // the scanned files, then ComfyUI's other names (name and path alike)
  std::vector<std::string> comfyOnly;  // ComfyUI's names that no scanned file stands for
  bool operator==(const ModelChoices&) const = default;
};
ModelChoices withComfyModels(const std::vector<ModelFileEntry>& scanned, const std::vector<std::string>& comfyNames);
inline constexpr const char* kComfyModelMark = " · ComfyUI";
// "選択中: {name}" (the matching file's name, or the stored value); empty when nothing is stored.
std::string fileFieldSelectionText(const std::vector<ModelFileEntry>& files, const std::string& stored);

// A field over ComfyUI's names (the Anima models).
struct CandidateField {
  bool typed = false;                // a text field instead of a selector
  std::vector<std::string> options;  // selector values after "未選択"
  std::string note;                  // "候補外の保存値を使用中: …" or the empty-list hint
};
inline constexpr const char* kNoCandidatesNote = "No candidates found from /object_info. Use manual input.";
CandidateField candidateField(const std::vector<std::string>& candidates, const std::string& stored, bool manual);

// The scan entry of the selected checkpoint (by path, name or path ending),
// classified; nothing when no checkpoint is selected.
std::optional<ModelInfo> classifySelectedCheckpoint(const Json& modelLibrary);
// The selected checkpoint belongs to another mode (unknown is fine in advanced).
bool checkpointModeMismatch(const ModelInfo& info, GenerationMode mode);
inline constexpr const char* kModeMismatchNote =
    "選択中Checkpointは現在のGeneration Modeとは別分類です。該当するModeへ切り替えて確認してください。";

// The model library with `patch` laid over it; the nested records
// detail_lora, character_lora, anima and custom_model_folders field by field.
Json withModelLibraryEdit(const Json& modelLibrary, const Json& patch);

// The last path segment; `empty` when the path is empty.
std::string modelFileName(const std::string& path, const std::string& empty = "未選択");

// The current-model card.
struct LoraSlotTexts {
  std::string line;   // "{file} / {strength}" or "OFF / {strength}"
  std::string badge;  // "Prompt addon: enabled", "Trigger: …", "No trigger word registered", "Prompt addon removed"
  std::optional<std::string> editAddonId;  // the add-on the "Edit Addon" button opens
};
struct CurrentModelTexts {
  std::string connectionBadge;  // 接続成功 / 接続中 / 接続失敗 / 未接続
  ConnectionState connectionStatus = ConnectionState::Unknown;
  std::string checkpoint;
  std::optional<std::string> familyBadge;
  std::vector<std::string> checkpointNotes;
  LoraSlotTexts detail;
  LoraSlotTexts character;
  std::string vae;
  std::vector<std::string> animaLines;
  std::vector<std::string> missing;
  std::vector<std::pair<std::string, std::string>> classification;  // family, mode, loader, confidence
  std::vector<std::string> warnings;
};
CurrentModelTexts currentModelTexts(const Json& config, bool clipMissing, const std::vector<PromptAddon>& addons);

}  // namespace varnook::frontend
