/*
 * Collects the reasons a generation may not start and words the refusals shown for them.
 * prepareGeneration fills two separate lists, validation errors and connection blockers, and the
 * functions that read them look at the errors first, so the front entry of the first non-empty
 * list is what the user is told. parsePromptTemplates stands apart: it turns the two prompt texts
 * into templates or into a single error.
 */
#include "frontend/generation/generation_preparation.h"

#include "base/api_url.h"
#include "frontend/generation/image_template_validation.h"

namespace varnook::frontend {

std::vector<std::string> GenerationPreparation::blockers() const {
  std::vector<std::string> out = validation.errors;
  out.insert(out.end(), connectionBlockers.begin(), connectionBlockers.end());
  return out;
}

std::string GenerationPreparation::generateRefusal() const {
  if (!validation.errors.empty()) return "送信できません: " + validation.errors.front();
  return connectionBlockers.empty() ? std::string() : connectionBlockers.front();
}

GenerationPreparation prepareGeneration(const GenerationPreparationInput& input) {
  GenerationPreparation out;
  out.validation = validateWorkflow(input.workflow);
  // A refused URL does not end the function: with a failed connection as well, the list holds two
  // blockers, the URL's first.
  if (!isAcceptedApiUrl(normalizeApiUrl(input.apiUrl))) out.connectionBlockers.push_back(kBadApiUrlBlocker);
  switch (input.connection) {
    case ConnectionState::Success:
      break;
    case ConnectionState::Failure:
      out.connectionBlockers.push_back(kConnectionFailedBlocker);
      break;
    case ConnectionState::Testing:
      out.connectionBlockers.push_back(kConnectionTestingBlocker);
      break;
    case ConnectionState::Unknown:
      out.connectionBlockers.push_back(kConnectionUnknownBlocker);
      break;
  }
  return out;
}

std::optional<CompareRefusal> compareRefusal(const GenerationPreparation& preparation,
                                             const WorkflowSettings& settings,
                                             const std::vector<std::string>& checkpoints) {
  if (settings.template_id == kAnimaTemplateId) return CompareRefusal{kCompareAnimaRefusal};
  if (!templateNeedsCheckpoint(settings)) return CompareRefusal{kCompareWithoutCheckpointRefusal};
  if (checkpoints.empty()) return CompareRefusal{kCompareNothingTickedRefusal};
  // Checked after the template and the ticks, so an Anima template with broken settings still gets
  // the Anima refusal. Only the blocker case below asks to be logged.
  if (!preparation.validation.errors.empty()) {
    return CompareRefusal{"比較できません: " + preparation.validation.errors.front(), ToastTone::Danger};
  }
  if (!preparation.connectionBlockers.empty()) {
    return CompareRefusal{preparation.connectionBlockers.front(), ToastTone::Warning, /*logged=*/true};
  }
  return std::nullopt;
}

Result<PromptTemplates> parsePromptTemplates(std::string_view positive, std::string_view negative,
                                             WildcardLibrary* wildcards) {
  // Both parses share one wildcard library. When both prompts are broken only the positive one's
  // error is returned, since the negative is not parsed then.
  Result<DynamicPrompt> pos = DynamicPrompt::parse(positive, wildcards);
  if (!pos) return Result<PromptTemplates>::failure("ポジティブプロンプト: " + pos.error());
  Result<DynamicPrompt> neg = DynamicPrompt::parse(negative, wildcards);
  if (!neg) return Result<PromptTemplates>::failure("ネガティブプロンプト: " + neg.error());
  return PromptTemplates{std::move(pos).value(), std::move(neg).value()};
}

}  // namespace varnook::frontend
