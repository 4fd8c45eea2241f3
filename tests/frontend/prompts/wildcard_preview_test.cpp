/*
 * Checks the wildcard summary of a prompt: whether it is shown, the number of combinations, a few
 * samples, or an error with its position. wildcardPreviewOf is called directly with prompts and a
 * library held in memory. WildcardPreviewer is driven through a fake clock and a real task runner,
 * so a test has to advance the timers first and then pump events until the result arrives.
 */
#include "frontend/prompts/wildcard_preview.h"

#include <gtest/gtest.h>

#include "support/fake_timers.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

TEST(WildcardPreview, countsShowsSamplesOrThePositionedProblem) {
  struct Case {
    std::string prompt;
    bool shown;
    std::string countText;
    std::size_t samples;
    std::string errorStart;
  };
  // Ten choices per group; sixteen groups in a row multiply to 10^16, above the 10^15 at which the
  // expected text stops counting and says "or more".
  const std::string many = "{a|b|c|d|e|f|g|h|i|j}";
  std::string huge;
  for (int i = 0; i < 16; ++i) huge += many;  // 10^16 choices
  // Two of three letters can be picked in 3 ways, times 3 colours gives 9. Escaped braces are not
  // a wildcard, so nothing is shown. Positions start at 1: in "a {red|blue" the brace is character
  // 3.
  const std::vector<Case> cases{
      {"a red fox", false, "", 0, ""},
      {"\\{literal\\} ^__^", false, "", 0, ""},
      {"{red|green|blue} fox", true, "ワイルドカード: 3通り", 3, ""},
      {"{2$$a|b|c}, __colour__", true, "ワイルドカード: 9通り", 3, ""},
      {huge, true, "ワイルドカード: 1,000,000,000,000,000通り以上", 3, ""},
      {"a {red|blue", true, "", 0, "位置 3: 閉じていない {"},
      {"a __missing__", true, "", 0, "位置 3: "},
  };
  MemoryWildcardSource files;
  files.set("colour", "red\ngreen\nblue\n");
  WildcardLibrary library(std::make_shared<MemoryWildcardSource>(files));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt.substr(0, 40));
    const WildcardPreview p = wildcardPreviewOf(c.prompt, &library);
    EXPECT_EQ(p.shown, c.shown);
    EXPECT_EQ(p.countText, c.countText);
    EXPECT_EQ(p.samples.size(), c.samples);
    // An empty errorStart matches any text here, so the next check is what catches an unexpected
    // error.
    EXPECT_EQ(p.error.rfind(c.errorStart, 0), 0u) << p.error;
    EXPECT_EQ(p.error.empty(), c.errorStart.empty());
  }
  const WildcardPreview fox = wildcardPreviewOf("{red|green|blue} fox", nullptr);
  // The samples must equal preview(1, 3), so the same prompt gives the same samples each time it
  // is previewed.
  const auto parsed = DynamicPrompt::parse("{red|green|blue} fox", nullptr);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(fox.samples, parsed->preview(1, 3));
}

// The preview is worked out once the typing has paused, from the folder's
// files, on the runner; a text replaced before then is never worked out.
TEST(WildcardPreviewer, waitsForThePauseAndShowsOnlyTheLatestText) {
  testing::TempDir folder;
  folder.write("animal.txt", "fox\nowl\n");
  auto tasks = std::make_shared<TaskRunner>();
  auto timers = std::make_shared<testing::FakeTimers>();
  WildcardPreviewer previewer(tasks, timers);
  int changes = 0;
  QObject::connect(&previewer, &WildcardPreviewer::previewChanged, [&] { ++changes; });

  // This unfinished text would give an error if it were worked out. The second setPrompt comes 100
  // ms before its delay ends and starts the wait again.
  previewer.setPrompt("a {red|", folder.path().string());
  timers->advance(kWildcardPreviewDelayMs - 100);
  previewer.setPrompt("a {red|blue} __animal__", folder.path().string());
  timers->advance(kWildcardPreviewDelayMs - 100);
  testing::pumpEvents();
  EXPECT_EQ(changes, 0);
  timers->advance(100);
  // The timer merely starts the work; the result comes back through the event loop, hence the
  // pumping.
  ASSERT_TRUE(testing::pumpUntil([&] { return changes > 0; }));
  EXPECT_EQ(changes, 1);
  // Two colours times the two animals in the folder's file.
  EXPECT_EQ(previewer.preview().countText, "ワイルドカード: 4通り");
  EXPECT_TRUE(previewer.preview().error.empty());

  // Plain text hides the line at once.
  previewer.setPrompt("a fox", folder.path().string());
  // Read without advancing the clock or pumping events, which is what proves that hiding does not
  // wait.
  EXPECT_FALSE(previewer.preview().shown);
  // Ends the runner while the previewer and the folder still exist.
  tasks->shutdown();
}

}  // namespace
}  // namespace varnook::frontend
