/*
 * Checks how prompt list text becomes items, and what is reported when a line is wrong. Expected
 * items are built by hand and compared whole with what parsePromptList, readPromptList or
 * readPromptListFile returns: the first stops at one error, the second gathers several, and the
 * third starts from a path. The settings check is passed in by the caller, so the tests also cover
 * a list read without one. Expected messages are compared in full, except where opening a file
 * fails, so a change of wording has to be made here as well.
 */
#include "frontend/prompts/prompt_list_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "frontend/generation/prompt_list_settings.h"

namespace varnook::frontend {
namespace {

// The check the generation run passes: the settings' field table.
const PromptListSettingCheck kSettingsCheck = promptListSettingProblem;

// Fields not set here keep their defaults, so comparing whole items also shows that a plain line
// leaves negative, seed, count and settings untouched.
PromptListItem item(std::size_t line, std::string prompt) {
  PromptListItem made;
  made.line = line;
  made.prompt = std::move(prompt);
  return made;
}

TEST(PromptListFile, ReadsPlainAndJsonLines) {
  PromptListItem castle = item(4, "a castle, {day|night}");
  castle.negative = "blurry";
  castle.seed = 42;
  castle.count = 3;
  // Keys without a field of their own are gathered in settings with their JSON types kept, while
  // prompt, negative, seed and count go to fields of the item.
  castle.settings = Json{{"steps", 30}, {"cfg", 7.5}, {"sampler_name", "euler"}, {"width", 1024},
                         {"template_id", "txt2img_lora"}};
  // A prompt that itself begins with {" can be given as a JSON string, as here. The {a|b} line
  // shows that a leading brace alone does not make a line JSON; it is kept as wildcard text.
  PromptListItem spaced = item(6, "{\"quoted\"|x} starts like JSON");
  const std::string text =
      "\xEF\xBB\xBF"
      "1girl, {red|blue} hair\r\n"
      "# a comment\n"
      "   \n"
      "{\"prompt\": \" a castle, {day|night} \", \"negative\": \"blurry\", \"seed\": 42, \"count\": 3, "
      "\"steps\": 30, \"cfg\": 7.5, \"sampler_name\": \"euler\", \"width\": 1024, \"template_id\": \"txt2img_lora\"}\n"
      "  {a|b} (word:1.2) <lora:x:0.8>  \n"
      "{ \"prompt\": \"{\\\"quoted\\\"|x} starts like JSON\" }";
  const auto items = parsePromptList(text, kSettingsCheck);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(*items, (std::vector<PromptListItem>{item(1, "1girl, {red|blue} hair"), castle,
                                                 item(5, "{a|b} (word:1.2) <lora:x:0.8>"), spaced}));
}

// One reading finds the next problems too, in file order, with their
// lines, and counts those it does not keep.
TEST(PromptListFile, ReadingGathersTheProblemsOfEveryLine) {
  std::string text = "a fox\n{\"prompt\": \"x\", \"steps\": 0}\n\n{\"prompt\": \"y\", \"checkpoint\": \"m.safetensors\"}\n";
  for (int i = 0; i < 6; ++i) text += "{\"prompt\": \"z\", \"cfg\": 99}\n";
  const PromptListReading reading = readPromptList(text, kSettingsCheck);
  EXPECT_FALSE(reading.ok());
  // Ten lines less the blank one gives 9: two items and seven problems.
  EXPECT_EQ(reading.lineCount, 9u);
  EXPECT_EQ(reading.problemCount, 7u);
  // Must stop the test on a mismatch, since problems is indexed right after.
  ASSERT_EQ(reading.problems.size(), kMaxPromptListProblems);
  EXPECT_EQ(reading.problems[0], "2 行目: \"steps\" は 1〜80 の整数にしてください");
  EXPECT_EQ(reading.problems[1], "5 行目: \"cfg\" は 1〜20 の数にしてください");
  EXPECT_EQ(reading.problemLines, (std::vector<std::size_t>{2, 5, 6, 7, 8}));
  PromptListItem named = item(4, "y");
  named.checkpoint = "m.safetensors";
  EXPECT_EQ(reading.items, (std::vector<PromptListItem>{item(1, "a fox"), named}));
  EXPECT_EQ(reading.itemCount, 2u);
}

TEST(PromptListFile, NamesTheLineOfTheFirstProblem) {
  // Most pairs put one value just past a rule: 20.5 is not rounded to a whole number of steps, and
  // 513 bytes is one over the checkpoint limit. 18446744073709551615 is 2^64-1, which would turn
  // into -1, an allowed seed, if it were forced into a signed 64-bit integer. The byte 0x82 cannot
  // begin a UTF-8 character. A list with nothing but comments has no line to blame, so its message
  // carries no line number.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ok\n\n{\"prompt\": \"x\", \"steps\": 0}", "3 行目: \"steps\" は 1〜80 の整数にしてください"},
      {"{\"prompt\": \"x\", \"steps\": 20.5}", "1 行目: \"steps\" は 1〜80 の整数にしてください"},
      {"{\"prompt\": \"x\", \"cfg\": 30}", "1 行目: \"cfg\" は 1〜20 の数にしてください"},
      {"{\"prompt\": \"x\", \"sampler\": \"euler\"}",
       "1 行目: \"sampler\" という設定はありません（使える設定: prompt, negative, count, checkpoint, template_id, width, height, "
       "batch_size, generate_count, steps, cfg, sampler_name, scheduler, seed, fixed_seed, denoise, filename_prefix, "
       "model_type, prompt_style）"},
      {"{\"prompt\": \"x\", \"use_optional_vae\": true}",
       "1 行目: \"use_optional_vae\" はテンプレートで決まるため指定できません"},
      {"{\"prompt\": \"x\", \"template_id\": \"nope\"}", "1 行目: \"template_id\" に \"nope\" は使えません"},
      {"{\"prompt\": \"x\", \"fixed_seed\": 1}", "1 行目: \"fixed_seed\" は true か false にしてください"},
      {"{\"prompt\": \"x\", \"seed\": -2}", "1 行目: \"seed\" は -1〜9007199254740991 の整数にしてください"},
      {"{\"prompt\": \"x\", \"seed\": 18446744073709551615}",
       "1 行目: \"seed\" は -1〜9007199254740991 の整数にしてください"},
      {"{\"prompt\": \"x\", \"count\": 0}", "1 行目: \"count\" は 1〜100 の整数にしてください"},
      {"{\"prompt\": \"x\", \"count\": 18446744073709551615}", "1 行目: \"count\" は 1〜100 の整数にしてください"},
      {"# c\n{\"negative\": \"x\"}", "2 行目: \"prompt\" がありません"},
      {"{\"prompt\": \"  \"}", "1 行目: \"prompt\" が空です"},
      {"{\"prompt\": 5}", "1 行目: \"prompt\" は文字列にしてください"},
      {"{\"prompt\": \"x\", \"negative\": null}", "1 行目: \"negative\" は文字列にしてください"},
      {"{\"prompt\": \"x\", \"checkpoint\": \" \"}", "1 行目: \"checkpoint\" が空です"},
      {"{\"prompt\": \"x\", \"checkpoint\": 3}", "1 行目: \"checkpoint\" は文字列にしてください"},
      {"{\"prompt\": \"x\", \"checkpoint\": \"" + std::string(513, 'c') + "\"}",
       "1 行目: \"checkpoint\" が長すぎます（512 バイトまで）"},
      {"a\nb\n{\"prompt\": \"x\",}", "3 行目: JSON として読めません（1 行に 1 つのオブジェクトを書きます）"},
      {"{\"prompt\": " + std::string(70, '[') + std::string(70, ']') + "}", "1 行目: " + std::string(kJsonTooDeepMessage)},
      {"ok\n\x82\xa0\n", "2 行目: UTF-8 ではありません（UTF-8 で保存してください）"},
      {"# only comments\n\n", "プロンプトリストにプロンプトがありません"},
  };
  for (const auto& [text, expected] : cases) {
    const auto items = parsePromptList(text, kSettingsCheck);
    ASSERT_FALSE(items.ok()) << text;
    EXPECT_EQ(items.error(), expected) << text;
  }
  // 20 is a valid number of steps, so the refusal comes from the null check alone: without a
  // check, a setting is turned down rather than let through unexamined.
  const auto unchecked = parsePromptList("{\"prompt\": \"x\", \"steps\": 20}", nullptr);
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.error(), "1 行目: 設定 \"steps\" はここでは指定できません");
}

TEST(PromptListFile, BoundsItemsAndFileSize) {
  std::string many;
  // One item per line fills the list exactly to the limit, which must still be accepted; the extra
  // line after it is the one named in the error.
  for (std::size_t i = 0; i < kMaxPromptListItems; ++i) many += "p\n";
  ASSERT_TRUE(parsePromptList(many, kSettingsCheck).ok());
  const auto tooMany = parsePromptList(many + "one more\n", kSettingsCheck);
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.error(), "10,001 行目: 項目が多すぎます（count を含めて 10,000 件まで）");
  std::string counted;
  for (int i = 0; i < 100; ++i) counted += "{\"prompt\": \"p\", \"count\": 100}\n";
  ASSERT_TRUE(parsePromptList(counted, kSettingsCheck).ok());
  const auto countedTooMany = parsePromptList(counted + "x\n", kSettingsCheck);
  ASSERT_FALSE(countedTooMany.ok());
  EXPECT_EQ(countedTooMany.error(), "101 行目: 項目が多すぎます（count を含めて 10,000 件まで）");

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string small = dir.filePath("list.txt").toStdString();
  const std::string large = dir.filePath("large.txt").toStdString();
  // Binary mode keeps the \r\n as written on any platform. The unnamed stream closes at the end of
  // this statement, so the file is complete before it is read.
  std::ofstream(small, std::ios::binary) << "a\r\n# b\r\nc\r\n";
  {
    // 50 MB of sparse file: refused from its size, never read.
    std::ofstream out(large, std::ios::binary);
    // Seeking to the last offset and writing one byte makes the size exactly 50 MB, the figure the
    // message shows. The enclosing block closes the stream before the file is read.
    out.seekp(50LL * 1024 * 1024 - 1);
    out.put('x');
  }
  const auto read = readPromptListFile(small, kSettingsCheck);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (std::vector<PromptListItem>{item(1, "a"), item(3, "c")}));
  const auto refused = readPromptListFile(large, kSettingsCheck);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "プロンプトリストが大きすぎます（50 MB、4 MB まで）");
  // Just the start is compared, as the text after the colon is not fixed by this test.
  EXPECT_TRUE(readPromptListFile(dir.filePath("none.txt").toStdString(), kSettingsCheck)
                  .error()
                  .starts_with("プロンプトリストを開けません: "));
}

}  // namespace
}  // namespace varnook::frontend
