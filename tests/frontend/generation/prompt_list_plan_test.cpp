/*
 * Turns prompt-list text or list files into a plan and checks what comes out: the queued entries,
 * the line and item counts and the problem messages. Screen holds the screen input together with
 * the checks derived from it, and planOf runs the reader and then planPromptList on both. The
 * checks are a separate object, so a case that changes the input derives them again before
 * planning. The refused lists that look at the queue expect it empty, even when some of their
 * lines are good.
 */
#include "frontend/generation/prompt_list_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "frontend/config/model_library.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::TempDir;

const std::vector<std::string> kCheckpoints{"sdxl_base.safetensors", "pony_v6.safetensors"};

// A screen that validates: a checkpoint ComfyUI has, its names known.
struct Screen {
  GenerationRunInput input;
  WorkflowValidationInput checks;

  Screen() {
    // A null value is not an object, so this gives the default settings. The seed of -1 expected
    // below for a line without its own seed comes from here.
    input.settings = sanitizeWorkflowSettings(Json());
    input.modelLibrary = Json{{"selected_checkpoint", kCheckpoints[0]}};
    input.modelNameOptions.checkpointNames = kCheckpoints;
    input.negativePrompt = "blurry";
    checks = promptListChecksOf(input);
  }
};

// The setting check goes to the reader, so a bad value such as steps 0 is found while reading.
// Without a wildcard library the planner gets null.
PromptListPlan planOf(const Screen& screen, std::string_view list, WildcardLibrary* wildcards = nullptr) {
  return planPromptList(readPromptList(list, promptListSettingCheck()), screen.input, screen.checks, wildcards);
}

// Each line's prompt gets the add-ons the typed prompt gets (the enabled
// ones, a tag already written not again), its negative the same; its own
// overrides change its item alone.
TEST(PromptListPlan, composesEachLineWithTheAddonsAndAppliesItsOwnOverrides) {
  Screen screen;
  PromptAddon off = modePromptAddon(GenerationMode::Advanced);
  off.enabled = false;
  // The add-ons are set on the checks, not on the input. The switched-off one stands beside the
  // enabled one to show that it is passed over.
  screen.checks.promptAddons = {modePromptAddon(GenerationMode::Pony), off};
  const PromptListPlan plan = planOf(screen,
                                     "1girl, score_9\n"
                                     "{\"prompt\": \"a cat\", \"negative\": \"lowres\", \"checkpoint\": \"pony_v6.safetensors\", "
                                     "\"steps\": 12, \"seed\": 3, \"count\": 2}\n");
  ASSERT_TRUE(plan.ok()) << promptListProblemsText(plan.problems, plan.problemCount);
  // The queue has one entry per line, and count repeats an entry: 1 + 2 gives 3 items from 2
  // entries.
  EXPECT_EQ(promptListCountText(plan.lineCount, plan.itemCount), "2 行 / 3 件");
  ASSERT_EQ(plan.queue.size(), 2u);
  const GenerationRunInput first = promptListItemInput(screen.input, plan.queue[0]);
  const GenerationRunInput second = promptListItemInput(screen.input, plan.queue[1]);
  // The line already has score_9, so the add-on contributes just the tags after it. The second
  // line has none of them and gets all four.
  EXPECT_EQ(first.positivePrompt, "1girl, score_9, score_8_up, score_7_up, source_anime");
  EXPECT_EQ(first.negativePrompt, "blurry, score_4, score_5, score_6, low quality, bad anatomy, bad hands");
  EXPECT_EQ(second.positivePrompt, "a cat, score_9, score_8_up, score_7_up, source_anime");
  // The line's own negative replaces the screen's "blurry", so here the word stands at the end,
  // after the other add-on tags. In the first item it was already at the front and is not
  // repeated.
  EXPECT_EQ(second.negativePrompt, "lowres, score_4, score_5, score_6, low quality, bad anatomy, bad hands, blurry");
  EXPECT_EQ(ModelLibrary::fromJson(first.modelLibrary).selectedCheckpoint, kCheckpoints[0]);
  EXPECT_EQ(ModelLibrary::fromJson(second.modelLibrary).selectedCheckpoint, kCheckpoints[1]);
  EXPECT_EQ(first.settings.steps, screen.input.settings.steps);
  EXPECT_EQ(second.settings.steps, 12);
  EXPECT_EQ(first.settings.seed, -1);
  EXPECT_EQ(second.settings.seed, 3);
  EXPECT_EQ(plan.queue[1].count, 2);
  EXPECT_EQ(plan.queue[1].line, 2u);
}

// The Generate action's validation, line by line, before anything is sent:
// what one line gets wrong names that line, what all of them get wrong is
// said once, and the reading's problems come in their place in the file.
TEST(PromptListPlan, validatesEveryLineAndNamesIt) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> screen;
    std::string list;
    std::vector<std::string> problems;
    // The full number of problems. Where it is larger than the list above, only the first message
    // is compared.
    std::size_t count;
  };
  const auto anima = [](Screen& s) {
    s.input.mode = GenerationMode::Anima;
    s.input.settings.template_id = kAnimaTemplateId;
    s.input.modelLibrary = Json::parse(R"({"anima": {"model": "anima.safetensors", "text_encoder": "qwen.safetensors",
                                         "vae": "qwen_vae.safetensors"}})");
    // This assignment replaces the whole object, so availableNodes has to be set after it. Set
    // before, the node list would be lost.
    s.checks = promptListChecksOf(s.input);
    s.checks.availableNodes = animaRequiredNodes();
  };
  const std::vector<Case> cases{
      {"an Anima line whose prompt is empty", anima, "a fox\n , ,\n", {"2 行目: Anima WorkflowではPositive Promptが必要です。"}, 1},
      {"a checkpoint ComfyUI lacks",
       [](Screen&) {},
       "a fox\n{\"prompt\": \"a cat\", \"checkpoint\": \"gone.safetensors\"}\n",
       {"2 行目: CheckpointがComfyUI候補に存在しません: gone.safetensors"},
       1},
      {"a template on one line the screen's nodes cannot run",
       [](Screen& s) { s.checks.availableNodes = {"KSampler"}; },
       "a fox\n{\"prompt\": \"a cat\", \"template_id\": \"anima_qwen_txt2img\"}\n",
       // Its three model names and the two rgthree nodes.
       {"2 行目: Anima diffusion modelが指定されていません。例: " + std::string(kDefaultAnimaDiffusionModel)},
       5},
      {"no checkpoint at all: once for every line",
       [](Screen& s) {
         s.input.modelLibrary = Json::object();
         s.checks = promptListChecksOf(s.input);
       },
       "a fox\na cat\n{\"prompt\": \"a dog\", \"steps\": 0}\n",
       {"すべての行: Checkpointが選択されていません。", "3 行目: \"steps\" は 1〜80 の整数にしてください"},
       2},
      {"a broken template names its position in the line as written", [](Screen&) {},
       "a fox\na,{red|blue boat\n", {"2 行目: ポジティブプロンプト: 位置 3: 閉じていない { があります"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    c.screen(screen);
    const PromptListPlan plan = planOf(screen, c.list);
    EXPECT_FALSE(plan.ok());
    EXPECT_TRUE(plan.queue.empty());
    EXPECT_EQ(plan.problemCount, c.count);
    // Fatal, because front() on an empty vector below would be undefined behaviour.
    ASSERT_FALSE(plan.problems.empty());
    if (c.count == c.problems.size()) {
      EXPECT_EQ(plan.problems, c.problems);
    } else {
      EXPECT_EQ(plan.problems.front(), c.problems.front());
    }
  }
}

// Beyond the few problems kept, the rest are counted.
TEST(PromptListPlan, keepsTheFirstProblemsAndCountsTheRest) {
  Screen screen;
  std::string list;
  for (int i = 0; i < 8; ++i) list += "{\"prompt\": \"p\", \"steps\": 0}\n";
  const PromptListPlan plan = planOf(screen, list);
  EXPECT_EQ(plan.problemCount, 8u);
  ASSERT_EQ(plan.problems.size(), kMaxPromptListProblems);
  EXPECT_EQ(plan.problems.back().rfind("5 行目: ", 0), 0u) << plan.problems.back();
  const std::string text = promptListProblemsText(plan.problems, plan.problemCount);
  EXPECT_TRUE(text.ends_with("\nほか 3 件")) << text;
}

// Outside input that would cost without bound is refused with a message
// before anything is queued: a wildcard file of a million lines, a loop of
// wildcards, a list file of 50 MB (refused from its size, never read).
TEST(PromptListPlan, refusesWhatWouldCostWithoutBound) {
  TempDir dir;
  std::string million;
  million.reserve(2'000'000);
  for (int i = 0; i < 1'000'000; ++i) million += "x\n";
  dir.write("wildcards/million.txt", million);
  dir.write("wildcards/a.txt", "__b__\n");
  // The first choice, "one", would end the expansion. The loop has to be reported all the same,
  // whichever choice a draw would take.
  dir.write("wildcards/b.txt", "one\n__a__\n");
  const std::string large = (dir.path() / "large.txt").string();
  {
    std::ofstream out(large, std::ios::binary);
    // Seeking to the last byte and writing it sets the size to 50 MB without producing the
    // content. The inner scope closes the stream, so the size is final before the file is
    // examined.
    out.seekp(50LL * 1024 * 1024 - 1);
    out.put('x');
  }
  // In "x, __million__" the wildcard starts at the fourth character. In the JSON line the position
  // counts within the prompt value, hence 1. The large file's message has no line number, as it
  // concerns the whole file.
  const struct {
    const char* name;
    std::string path;
    std::string problem;
  } cases[]{
      {"a million lines", dir.write("million.txt", "a fox\nx, __million__\n").string(),
       "2 行目: ポジティブプロンプト: 位置 4: million.txt の行が多すぎます（500,000 行まで）"},
      {"a loop", dir.write("loop.txt", "{\"prompt\": \"__a__\"}\n").string(),
       "1 行目: ポジティブプロンプト: 位置 1: ワイルドカードが循環しています: __a__ → __b__ → __a__"},
      {"50 MB", large, "プロンプトリストが大きすぎます（50 MB、4 MB まで）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    // The library looks in the subfolder, so the list million.txt and the wildcard file of the
    // same name do not collide.
    WildcardLibrary wildcards(std::make_shared<FolderWildcardSource>((dir.path() / "wildcards").string()));
    const PromptListPlan plan = planPromptList(readPromptListFileLines(c.path, promptListSettingCheck()),
                                               screen.input, screen.checks, &wildcards);
    EXPECT_FALSE(plan.ok());
    EXPECT_TRUE(plan.queue.empty());
    EXPECT_EQ(plan.problems, std::vector<std::string>{c.problem});
  }
}

}  // namespace
}  // namespace varnook::frontend
