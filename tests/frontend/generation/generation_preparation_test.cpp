// The checks before a run that the window and the command line share: the
// blockers in their order, the Generate refusal text and the refusals of
// Checkpoint Compare.

#include "frontend/generation/generation_preparation.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using Texts = std::vector<std::string>;

// A workflow with nothing to report (a listed standard checkpoint, both
// prompts); a case patches it (JSON merge patch).
const char* const kClean = R"J({
  "settings": {"template_id": "basic_txt2img", "seed": 5},
  "modelLibrary": {"selected_checkpoint": "animagineXL.safetensors"},
  "modelNameOptions": {"checkpointNames": ["animagineXL.safetensors"]},
  "positivePrompt": "1girl", "negativePrompt": "lowres", "activeGenerationMode": "standard"})J";
// A merge patch replaces just the keys it names, so the rest of kClean stays. The single space
// counts as no checkpoint: two cases below expect kNoCheckpointError from it.
const char* const kNoCheckpoint = R"J({"modelLibrary": {"selected_checkpoint": " "}})J";
const char* const kAnima = R"J({"settings": {"template_id": "anima_qwen_txt2img"}})J";
const char* const kNoCheckpointError = "Checkpointが選択されていません。";
constexpr ConnectionState kSuccess = ConnectionState::Success;
constexpr ConnectionState kFailure = ConnectionState::Failure;
constexpr ConnectionState kTesting = ConnectionState::Testing;
constexpr ConnectionState kUnknown = ConnectionState::Unknown;

// Parses kClean afresh on each call, so one case's patch cannot leak into the next. The patch
// merges into nested objects: {"settings": {"template_id": "upscale"}} changes the template and
// leaves the seed at 5.
GenerationPreparationInput inputOf(const std::string& patch, std::string apiUrl, ConnectionState state) {
  Json workflow = Json::parse(kClean);
  workflow.merge_patch(Json::parse(patch));
  const WorkflowValidationInputParse parse = workflowValidationInputFromJson(workflow);
  // A non-fatal EXPECT, since gtest's ASSERT macros need a function that returns void. A patch
  // that breaks the parsing is reported here and the test goes on.
  EXPECT_EQ(parse.error, "");
  return {parse.input, std::move(apiUrl), state};
}

// The refusal follows from the first blocker. With no checkpoint, an empty address and an untested
// connection the list has three entries, and the refusal is the validation error behind its
// prefix; address and connection blockers are shown without one.
TEST(GenerationPreparation, blockersAndTheGenerateRefusalInOrder) {
  struct Case {
    const char* name;
    const char* patch;
    const char* apiUrl;
    ConnectionState state;
    Texts blockers;
    std::string refusal;
  };
  const Case cases[] = {
      {"ready", "{}", "http://127.0.0.1:8188", kSuccess, {}, ""},
      {"slashes and case do not matter", "{}", " HTTPS://comfy.example/// ", kSuccess, {}, ""},
      {"not an http url", "{}", "ftp://127.0.0.1:8188", kSuccess, {kBadApiUrlBlocker}, kBadApiUrlBlocker},
      {"failed", "{}", "http://h:1", kFailure, {kConnectionFailedBlocker}, kConnectionFailedBlocker},
      {"testing", "{}", "http://h:1", kTesting, {kConnectionTestingBlocker}, kConnectionTestingBlocker},
      {"never tested", "{}", "http://h:1", kUnknown, {kConnectionUnknownBlocker}, kConnectionUnknownBlocker},
      {"url before connection", "{}", "", kFailure, {kBadApiUrlBlocker, kConnectionFailedBlocker}, kBadApiUrlBlocker},
      {"validation errors first",
       kNoCheckpoint,
       "",
       kUnknown,
       {kNoCheckpointError, kBadApiUrlBlocker, kConnectionUnknownBlocker},
       std::string("送信できません: ") + kNoCheckpointError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerationPreparation prepared = prepareGeneration(inputOf(c.patch, c.apiUrl, c.state));
    // Compares the whole vector, so a blocker too many or in the wrong place fails as much as a
    // missing one.
    EXPECT_EQ(prepared.blockers(), c.blockers);
    EXPECT_EQ(prepared.generateRefusal(), c.refusal);
  }
}

// Several cases stack problems to show which one wins. With nothing ticked, no checkpoint and a
// failed connection, the answer is about the ticks; tick two, and the validation error comes
// forward; with a valid workflow the connection blocker is left.
TEST(GenerationPreparation, compareRefusalsInTheOrderTheUserMeetsThem) {
  struct Case {
    const char* name;
    const char* patch;
    ConnectionState state;
    Texts ticked;
    // std::nullopt means the comparison may start. Otherwise text, toast tone and the last flag
    // are compared together; the flag is set here just for the connection blocker, which is also
    // logged.
    std::optional<CompareRefusal> refusal;
  };
  const Texts two = {"a.safetensors", "b.safetensors"};
  const Case cases[] = {
      {"may start", "{}", kSuccess, two, std::nullopt},
      // The Anima template is refused before anything else is looked at.
      {"anima template", kAnima, kFailure, {}, CompareRefusal{kCompareAnimaRefusal, ToastTone::Warning, false}},
      {"upscale without a checkpoint", R"({"settings": {"template_id": "upscale"}})", kSuccess, two,
       CompareRefusal{kCompareWithoutCheckpointRefusal, ToastTone::Warning, false}},
      {"nothing ticked", kNoCheckpoint, kFailure, {}, CompareRefusal{kCompareNothingTickedRefusal, ToastTone::Warning, false}},
      {"validation error", kNoCheckpoint, kFailure, two,
       CompareRefusal{std::string("比較できません: ") + kNoCheckpointError, ToastTone::Danger, false}},
      {"connection blocker, logged", "{}", kTesting, two, CompareRefusal{kConnectionTestingBlocker, ToastTone::Warning, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GenerationPreparationInput input = inputOf(c.patch, "http://127.0.0.1:8188", c.state);
    EXPECT_EQ(compareRefusal(prepareGeneration(input), input.workflow.settings, c.ticked), c.refusal);
  }
}

}  // namespace
}  // namespace varnook::frontend
