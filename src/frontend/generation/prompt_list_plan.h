#pragma once

// A prompt list made ready to run. Every line of the file is read; its prompt
// gets the add-ons the typed prompt gets (the mode's quality tags, the LoRAs'
// trigger words); its overrides (settings, seed, checkpoint) go over the run's
// input for its items only; the result goes through the Generate action's own
// validation, and its templates are parsed through the wildcard files. Each
// problem names its line. The window shows the plan before the run, and the
// run makes it again on its own thread before anything is sent (the file or
// the screen may have changed in between). Reads files: never on the UI thread.

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/generation/generation_preparation.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/prompts/dynamic_prompt.h"
#include "frontend/prompts/prompt_list_file.h"

namespace varnook::frontend {

// One line of a prompt list, ready to run: what it changes in the run's
// input (its texts with the add-ons, its settings with its seed, its
// checkpoint), its templates and how many items it makes. Only that is kept
// a line: the run's input (with the model library and its last scan) stays
// one copy however long the list.
struct PromptListQueueItem {
  std::size_t line = 0;
  std::string positivePrompt;
  std::string negativePrompt;
  WorkflowSettings settings;
  std::optional<std::string> checkpoint;
  PromptTemplates prompts;
  int count = 1;
};

// The run's input for the items of one line.
GenerationRunInput promptListItemInput(const GenerationRunInput& base, const PromptListQueueItem& item);

struct PromptListPlan {
  std::size_t lineCount = 0;  // lines that hold a prompt
  std::size_t itemCount = 0;  // the items they make, counts included
  // The first kMaxPromptListProblems problems in file order, each naming its
  // line (those of the whole file or of every line first); problemCount
  // counts all of them.
  std::vector<std::string> problems;
  std::size_t problemCount = 0;
  std::vector<PromptListQueueItem> queue;  // empty when there is a problem

  bool ok() const { return problemCount == 0 && !queue.empty(); }
};

// The settings check of a list's JSON lines: the settings' own field table.
PromptListSettingCheck promptListSettingCheck();

// `checks` is the validation input of the screen (the nodes ComfyUI reported,
// the refused checkpoints, the add-on list): each line is validated with its
// own settings, model library and prompts in it, and its prompt composed with
// `checks.promptAddons`. `wildcards` may be null (no folder).
PromptListPlan planPromptList(const PromptListReading& reading, const GenerationRunInput& input,
                              const WorkflowValidationInput& checks, WildcardLibrary* wildcards);

// The validation input the run's input alone gives (the nodes not known), for
// a caller that has no more; the add-ons come from the input's snapshot.
WorkflowValidationInput promptListChecksOf(const GenerationRunInput& input);

// "12 行 / 40 件" for the window.
std::string promptListCountText(std::size_t lineCount, std::size_t itemCount);
// The problems as lines, and "ほか 3 件" when there were more.
std::string promptListProblemsText(const std::vector<std::string>& problems, std::size_t problemCount);

}  // namespace varnook::frontend
