#pragma once

// What a generation is checked against before anything is sent, the same for
// the window and the command line: the validation of the settings against
// what they are built from, the blockers that keep Generate off, and the
// refusals of Checkpoint Compare, with their messages.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/common/notices.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/prompts/dynamic_prompt.h"

namespace varnook::frontend {

// Why Generate is off while the connection is not confirmed.
inline constexpr const char* kBadApiUrlBlocker = "ComfyUI API URLが正しくありません。";
inline constexpr const char* kConnectionFailedBlocker =
    "ComfyUIに接続できません。「接続テスト」が成功するまでGenerateできません。";
inline constexpr const char* kConnectionTestingBlocker = "ComfyUI接続テスト中です。";
inline constexpr const char* kConnectionUnknownBlocker =
    "ComfyUI接続が確認されていません。「接続テスト」を実行してください。";

// Why Checkpoint Compare refuses to start.
inline constexpr const char* kCompareAnimaRefusal =
    "Anima専用WorkflowではCheckpoint Compareは未対応です。Standard/Pony/Advancedの通常Workflowで使用してください。";
inline constexpr const char* kCompareNothingTickedRefusal = "比較するCheckpointを選択してください。";
inline constexpr const char* kCompareWithoutCheckpointRefusal =
    "2パス目のないUpscaleはCheckpointを使わないため、Checkpoint Compareは使えません。";

struct GenerationPreparationInput {
  WorkflowValidationInput workflow;
  std::string apiUrl;
  ConnectionState connection = ConnectionState::Unknown;
};

struct GenerationPreparation {
  WorkflowValidation validation;
  // The URL's, then the connection's: why Generate is off when the settings
  // themselves are fine.
  std::vector<std::string> connectionBlockers;

  // The validation errors, then the connection blockers.
  std::vector<std::string> blockers() const;
  // Why the Generate action refuses, in one text: "送信できません: " and the
  // first validation error, else the first blocker; empty when nothing
  // stands in the way.
  std::string generateRefusal() const;
};

GenerationPreparation prepareGeneration(const GenerationPreparationInput& input);

// A refused comparison: its toast, and whether the refusal is also logged
// (a blocker: warning "Compare", "workflow validation failed").
struct CompareRefusal {
  std::string message;
  ToastTone tone = ToastTone::Warning;
  bool logged = false;

  bool operator==(const CompareRefusal&) const = default;
};

// The first reason a comparison of `checkpoints` may not start, in the order
// the user meets them: the Anima template or an upscale that loads no
// checkpoint, nothing ticked, a validation error, a blocker. Nothing when it
// may start.
std::optional<CompareRefusal> compareRefusal(const GenerationPreparation& preparation,
                                             const WorkflowSettings& settings,
                                             const std::vector<std::string>& checkpoints);

// The prompts of a run as templates: parsed once when the run starts, then
// expanded with each item's seed. A prompt without the dynamic syntax
// expands to itself (its escapes resolved).
struct PromptTemplates {
  DynamicPrompt positive;
  DynamicPrompt negative;

  bool isDynamic() const { return positive.isDynamic() || negative.isDynamic(); }
};

// Parses both prompts, reading the wildcard files they name through
// `wildcards` (null: no folder, a wildcard is an error). Reads files, so it
// runs on the run's thread, never the UI thread. The error names the prompt
// and the position: "ポジティブプロンプト: 位置 5: 閉じていない { があります".
Result<PromptTemplates> parsePromptTemplates(std::string_view positive, std::string_view negative,
                                             WildcardLibrary* wildcards);

}  // namespace varnook::frontend
