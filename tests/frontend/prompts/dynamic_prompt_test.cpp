/*
 * Pins how prompt templates with {choices} and __wildcards__ are parsed, expanded, counted and
 * refused. DynamicPrompt::parse resolves wildcards through a WildcardLibrary, which reads a source
 * once per file and keeps the result until forget(); problems surface there, as an error text. A
 * parsed prompt then needs only a seed to expand, and the same seed gives the same text. Most
 * tests use files held in memory; the last one reads a real folder.
 */
#include "frontend/prompts/dynamic_prompt.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/io/file_io.h"

namespace varnook::frontend {
namespace {

using Texts = std::vector<std::string>;

// Returns a new source on each call, so files added with set() and the read count stay within one
// test. Keys are names without .txt, with / between folders. Some entries are broken or circular
// on purpose, which does no harm until a template names them.
std::shared_ptr<MemoryWildcardSource> sampleFiles() {
  return std::make_shared<MemoryWildcardSource>(std::map<std::string, std::string, std::less<>>{
      {"colors", "red\nblue\n# a comment\n\n  green  \r\n"},
      {"hair/style", "\xEF\xBB\xBFlong\r\nshort\r\n"},
      {"outfit", "{dress|suit} in __colors__\n"},
      {"one", "only\n"},
      {"escaped", "\\(smile\\), \\{x\\}, <lora:a_b:0.5>\n"},
      {"a", "x __b__\n"},
      {"b", "y\n__a__\n"},
      {"self", "__self__\n"},
      {"bad", "fine\n# ok\n{unclosed\n"},
      {"empty", "# nothing\n\n"},
      {"sjis", "ok\n\x83\x8c\x83\x62\x83\x68\n"},
      {"long", std::string(40'000, 'x') + "\n"},
  });
}

// The library lives only for this call, so the returned prompt has to hold whatever lines it
// needs. A null source will do for templates without wildcards.
Result<DynamicPrompt> parseWith(std::string_view text, std::shared_ptr<const WildcardSource> source) {
  WildcardLibrary library(std::move(source));
  return DynamicPrompt::parse(text, &library);
}

// Gives one text per seed in the order of the seeds, so a result can be compared with a row of
// expected texts.
Texts expansions(const DynamicPrompt& prompt, const std::vector<std::int64_t>& seeds) {
  Texts texts;
  for (std::int64_t seed : seeds) texts.push_back(prompt.expand(seed));
  return texts;
}

// The expected texts of the random rows were worked out by an independent
// reference of the documented rule (splitmix64, draws below n by rejection,
// weights in thousandths, counted picks in written order); they pin the
// choices, which must be the same on every platform and in every release.
TEST(DynamicPrompt, ExpandsTemplatesForSeeds) {
  // Each row below lists its texts in this order. The negative seed shows that the whole signed
  // range is meant to work.
  const std::vector<std::int64_t> seeds{0, 1, 2, 3, -1};
  // Rows built with Texts(5, ...) must come out alike for every seed. A count before a lone
  // wildcard picks among the file's lines, so {2$$__colors__} gives two different colors, whereas
  // {2$$__one__|__one__} picks two options that happen to read the same. Backslashes before
  // braces, bars and underscores are consumed; those before parentheses stay.
  const std::vector<std::pair<std::string, Texts>> cases{
      {"{a|b|c}", {"a", "c", "c", "b", "c"}},
      {"{3::a|b}", {"b", "a", "a", "b", "b"}},
      {"{0.5::a|1.5::b|c}", {"b", "c", "c", "b", "c"}},
      {"{2$$a|b|c|d}", {"c, d", "b, c", "a, c", "a, d", "a, d"}},
      {"{1-3$$a|b|c}", {"b, c", "a, b, c", "b, c", "a", "a, b, c"}},
      {"{0-2$$ x | |y }", {"y", "x", "", "", "x, y"}},
      {"1girl, {a|{b|c}}, __colors__ hair",
       {"1girl, c, blue hair", "1girl, a, blue hair", "1girl, a, green hair", "1girl, c, red hair",
        "1girl, b, blue hair"}},
      {"__hair/style__", {"short", "short", "long", "short", "long"}},
      {"{2$$__colors__}", {"red, blue", "blue, green", "blue, green", "red, green", "red, green"}},
      {"{1-2$$__hair/style__}", {"long, short", "long, short", "long", "long, short", "short"}},
      {"__outfit__, {__colors__|plain}",
       {"suit in red, plain", "dress in blue, green", "dress in green, plain", "suit in red, plain",
        "suit in red, plain"}},
      // Text that only looks like syntax, and what must reach ComfyUI as written.
      {"(masterpiece:1.2), <lora:detail_v2:0.8>, [cat|dog], \\(paren\\), a|b, ^__^, o__o, 3::x",
       Texts(5, "(masterpiece:1.2), <lora:detail_v2:0.8>, [cat|dog], \\(paren\\), a|b, ^__^, o__o, 3::x")},
      {"\\{a|b\\} \\| {x\\}|x\\}}", Texts(5, "{a|b} | x}")},
      {"<lora:my\\__style__v2:0.8>, \\__one__", Texts(5, "<lora:my__style__v2:0.8>, __one__")},
      {"{only} {5::w} {1girl|1girl}", Texts(5, "only w 1girl")},
      {"{3$$ c | a | b }", Texts(5, "c, a, b")},
      {"__one__ and {__one__}, {2$$__one__|__one__}", Texts(5, "only and only, only, only")},
      {"<lora:__one__:0.8>", Texts(5, "<lora:only:0.8>")},
      {"__escaped__", Texts(5, "\\(smile\\), {x}, <lora:a_b:0.5>")},
  };
  for (const auto& [text, expected] : cases) {
    const Result<DynamicPrompt> prompt = parseWith(text, sampleFiles());
    // Stops before the prompt is dereferenced, since a failed result holds no prompt to expand.
    ASSERT_TRUE(prompt.ok()) << text << ": " << prompt.error();
    EXPECT_EQ(expansions(*prompt, seeds), expected) << text;
  }
}

TEST(DynamicPrompt, SameTemplateAndSeedGiveTheSameTextAcrossParses) {
  const std::string text = "{2$$a|b|c|d|e}, {3::x|{y|z}}, __outfit__, __hair/style__";
  const Result<DynamicPrompt> first = parseWith(text, sampleFiles());
  const Result<DynamicPrompt> second = parseWith(text, sampleFiles());
  ASSERT_TRUE(first.ok() && second.ok());
  std::vector<std::int64_t> seeds;
  // Gives 200 seeds from -395,950 to 1,179,931, spaced by 7919, so both signs and distant values
  // are covered.
  for (std::int64_t seed = -50; seed < 150; ++seed) seeds.push_back(seed * 7919);
  const Texts texts = expansions(*first, seeds);
  EXPECT_EQ(expansions(*second, seeds), texts);
  // A copy must carry everything that expansion depends on.
  const DynamicPrompt copy = *first;
  EXPECT_EQ(expansions(copy, seeds), texts);
  // A preview is the expansions of consecutive seeds from the first one given: here 10, 11 and 12.
  EXPECT_EQ(first->preview(10, 3), (Texts{first->expand(10), first->expand(11), first->expand(12)}));
  // Without this, an expansion that ignored its seed would pass all the checks above. The template
  // has 10 * 3 * 6 * 2 = 360 combinations.
  EXPECT_GT(std::set<std::string>(texts.begin(), texts.end()).size(), 50u) << "seeds do not spread";
}

// The seeds are fixed, so the counts are the same on every run and the ranges cannot fail by
// chance.
TEST(DynamicPrompt, ChoicesSpreadOverSeedsByWeight) {
  const Result<DynamicPrompt> even = parseWith("{a|b|c}", nullptr);
  const Result<DynamicPrompt> weighted = parseWith("{3::a|b}", nullptr);
  const Result<DynamicPrompt> pairs = parseWith("{2$$a|b|c}", nullptr);
  ASSERT_TRUE(even.ok() && weighted.ok() && pairs.ok());
  std::map<std::string, int> evenCounts;
  std::map<std::string, int> weightedCounts;
  std::map<std::string, int> pairCounts;
  for (std::int64_t seed = 0; seed < 1000; ++seed) {
    ++evenCounts[even->expand(seed)];
    ++weightedCounts[weighted->expand(seed)];
    ++pairCounts[pairs->expand(seed)];
  }
  // The loop below sees only texts that occurred; this size check catches one that never came up.
  // An even share is about 333 of 1000.
  ASSERT_EQ(evenCounts.size(), 3u);
  for (const auto& [text, count] : evenCounts) EXPECT_TRUE(count > 270 && count < 400) << text << ": " << count;
  // Weight 3 against the default of 1 makes 3/4, so about 750 are expected.
  EXPECT_TRUE(weightedCounts["a"] > 700 && weightedCounts["a"] < 800) << weightedCounts["a"];
  ASSERT_EQ(pairCounts.size(), 3u);  // "a, b", "a, c", "b, c": never one twice, never out of order
  for (const auto& [text, count] : pairCounts) EXPECT_TRUE(count > 270 && count < 400) << text << ": " << count;
}

TEST(DynamicPrompt, CountsCombinations) {
  std::string many;
  // Sixteen blocks of ten choices make 10^16 combinations, which is past the cap.
  for (int i = 0; i < 16; ++i) many += "{0|1|2|3|4|5|6|7|8|9}";
  // Blocks side by side multiply and options within a block add up: {a|{b|c}|{d|e|f}} has 1 + 2 +
  // 3 = 6. A counted pick sums the products over each set of options: {2$$x|{y|z}|w} has 1*2 + 1*1
  // + 2*1 = 5. A range adds its sizes, so {1-3$$a|b|c} has 3 + 3 + 1 = 7. The pick of 50 from 100
  // lines would overflow 64 bits and must stop at the cap.
  const std::vector<std::pair<std::string, std::uint64_t>> cases{
      {"plain (text:1.2)", 1},
      {"{a|b|c}", 3},
      {"{a|b} {c|d|e}", 6},
      {"{a|{b|c}|{d|e|f}}", 6},
      {"{2$$a|b|c|d}", 6},
      {"{1-3$$a|b|c}", 7},
      {"{0-1$$a|b}", 3},
      {"{2$$x|{y|z}|w}", 5},
      {"__colors__, __hair/style__", 6},
      {"__outfit__", 6},
      {"{2$$__colors__}", 3},
      {"{2$$ __colors__ }", 3},
      {"{1-3$$__colors__}", 7},
      {"{2$$__lines100__}", 4950},
      {"{10$$__lines100__}", 17'310'309'456'440ULL},
      {"{50$$__lines100__}", kMaxPromptCombinations},
      {"{2$$__mixed__}", 2 * 1 + 2 * 3 + 1 * 3},
      {many, kMaxPromptCombinations},
  };
  // One source serves all rows, so the two extra files have to be set before the loop parses
  // anything.
  auto files = sampleFiles();
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "line " + std::to_string(i) + "\n";
  files->set("lines100", hundred);
  // The lines have 2, 1 and 3 outcomes of their own, the factors of the sum expected above.
  files->set("mixed", "{a|b}\nplain\n{x|y|z}\n");
  for (const auto& [text, expected] : cases) {
    const Result<DynamicPrompt> prompt = parseWith(text, files);
    ASSERT_TRUE(prompt.ok()) << text << ": " << prompt.error();
    EXPECT_EQ(prompt->combinations(), expected) << text;
    // A template counts as dynamic exactly when it has more than one combination, so plain text is
    // not.
    EXPECT_EQ(prompt->isDynamic(), expected != 1) << text;
  }
}

TEST(DynamicPrompt, RefusesProblemsWithTheirPosition) {
  // One brace deeper than the 32 allowed; the error points at the 33rd, the first one too many.
  const std::string deep = std::string(33, '{') + "a" + std::string(33, '}');
  // Positions start at 1 and count characters, not bytes: the brace after the four characters of
  // "日本語、" is at 5. Trouble inside a file gives the place in the template, then the file's line,
  // with comment lines counted, then the place in that line. The last row adds the longest
  // outcomes: 40,000 + 1 + (40,000 + 2 + 1) = 80,004 bytes, with the space and the ", " included.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a, {b|c", "位置 4: 閉じていない { があります"},
      {"{a|{b}", "位置 1: 閉じていない { があります"},
      {"a}", "位置 2: 対応する { のない } があります（文字として使うときは \\} と書きます）"},
      {"x {}", "位置 3: 空の { } があります"},
      {"{0$$a}", "位置 2: 選ぶ数が 0 です（1 以上にしてください）"},
      {"{0-0$$a}", "位置 2: 選ぶ数が 0 です（1 以上にしてください）"},
      {"{5$$a|b}", "位置 2: 選ぶ数 5 が選択肢の数 2 を超えています"},
      {"{1-3$$a|b}", "位置 2: 選ぶ数 3 が選択肢の数 2 を超えています"},
      {"{3-1$$a|b|c}", "位置 2: 選ぶ数の範囲が逆です（小さい数を先に書きます）"},
      {"{2$$__outfit__}", "位置 2: 選ぶ数 2 が outfit.txt の行の数 1 を超えています"},
      {"{101$$__long__}", "位置 2: ファイルの行から一度に選べるのは 100 行までです"},
      {"{a|0::b}", "位置 4: 重みは 0 より大きくしてください"},
      {"{1.2345::a|b}", "位置 2: 重みは小数 3 桁までです"},
      {"{2000000::a|b}", "位置 2: 重みが大きすぎます（1,000,000 まで）"},
      {"日本語、{赤|青", "位置 5: 閉じていない { があります"},
      {"{a|b} __missing__", "位置 7: ワイルドカード __missing__ のファイル missing.txt がありません（文字として使うときは \\__ と書きます）"},
      {"<lora:my__style__v2:0.8>", "位置 9: ワイルドカード __style__ のファイル style.txt がありません（文字として使うときは \\__ と書きます）"},
      {"__hair/none__", "位置 1: ワイルドカード __hair/none__ のファイル hair/none.txt がありません（文字として使うときは \\__ と書きます）"},
      {"__bad__", "位置 1: bad.txt の 3 行目: 位置 1: 閉じていない { があります"},
      {"__empty__", "位置 1: empty.txt に候補の行がありません"},
      {"__sjis__", "位置 1: sjis.txt の 2 行目が UTF-8 ではありません（UTF-8 で保存してください）"},
      {deep, "位置 33: { } の入れ子が深すぎます（32 段まで）"},
      {"{__long__|__long__} {2$$__long__|x}",
       "展開すると最長 80,004 バイトになり、上限の 65,536 バイトを超えます"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<DynamicPrompt> prompt = parseWith(text, sampleFiles());
    ASSERT_FALSE(prompt.ok()) << text;
    // The whole message is compared, so a change of wording has to be made here too.
    EXPECT_EQ(prompt.error(), expected) << text;
  }
  // No library at all is a case of its own: the message asks for a folder to be set and does not
  // call the file missing.
  const Result<DynamicPrompt> noFolder = DynamicPrompt::parse("a __colors__", nullptr);
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error(), "位置 3: __colors__ を使うには、ワイルドカードのフォルダーを設定してください");
}

TEST(DynamicPrompt, RefusesWildcardLoopsNamingTheChain) {
  // The chain begins at the name the template uses, so the same loop reads differently when
  // entered through __a__ or __b__. The position is that of the wildcard in the template.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"x, __a__", "位置 4: ワイルドカードが循環しています: __a__ → __b__ → __a__"},
      {"{__b__|z}", "位置 2: ワイルドカードが循環しています: __b__ → __a__ → __b__"},
      {"__self__", "位置 1: ワイルドカードが循環しています: __self__ → __self__"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<DynamicPrompt> prompt = parseWith(text, sampleFiles());
    ASSERT_FALSE(prompt.ok()) << text;
    EXPECT_EQ(prompt.error(), expected) << text;
  }
  // A chain deeper than the bound, without a loop.
  auto chain = std::make_shared<MemoryWildcardSource>();
  // Each file names the next, which makes w0 to w20 a chain of 21 files against a bound of 16.
  for (int i = 0; i < 20; ++i) chain->set("w" + std::to_string(i), "__w" + std::to_string(i + 1) + "__\n");
  chain->set("w20", "end\n");
  const Result<DynamicPrompt> deep = parseWith("__w0__", chain);
  ASSERT_FALSE(deep.ok());
  // Only the start of the chain is compared; how the rest is shown is left open.
  EXPECT_TRUE(deep.error().starts_with("位置 1: ワイルドカードの入れ子が深すぎます（16 段まで）: __w0__ → __w1__"))
      << deep.error();
  // From w8 to w20 there are 13 files, within the bound, so depth is measured from where the
  // template enters.
  const Result<DynamicPrompt> shallow = parseWith("__w8__", chain);
  ASSERT_TRUE(shallow.ok()) << shallow.error();
  EXPECT_EQ(shallow->expand(1), "end");
}

TEST(DynamicPrompt, RefusesWildcardNamesThatLeaveTheFolderBeforeAnyRead) {
  // Covers parent folders, absolute paths, backslashes, empty or "." parts and a part ending in a
  // dot. The last names are Windows devices, which are reserved in any letter case, with an
  // extension and inside a subfolder.
  const std::vector<std::string> names{"../secret", "hair/../../secret", "/etc/passwd", "a\\..\\b", "a//b",
                                       "hair/",     "./colors",          "dir./x",      "con",      "Lpt1.log",
                                       "hair/nul"};
  for (const std::string& name : names) {
    // A new source for each name, so that the count below belongs to this name alone.
    auto source = sampleFiles();
    const Result<DynamicPrompt> prompt = parseWith("a __" + name + "__", source);
    ASSERT_FALSE(prompt.ok()) << name;
    EXPECT_TRUE(prompt.error().starts_with("位置 3: ワイルドカード名 \"" + name + "\" は使えません")) << prompt.error();
    // Zero reads shows that the name is judged before the source is asked for anything.
    EXPECT_EQ(source->readCount(), 0) << name;
  }
  // An empty string means that the name may be used; letters outside ASCII, hyphens and inner dots
  // are fine.
  EXPECT_EQ(wildcardNameProblem("hair/コンセプト-1.v2"), "");
  // Only a whole device name is refused, not a word that begins with one.
  EXPECT_EQ(wildcardNameProblem("console"), "");
}

TEST(DynamicPrompt, ReadsEachFileOnceUntilForgotten) {
  auto source = sampleFiles();
  // Both parses share this library, because parseWith would start a new one, and so a new cache,
  // each time.
  WildcardLibrary library(source);
  ASSERT_TRUE(DynamicPrompt::parse("__outfit__ __colors__", &library).ok());
  ASSERT_TRUE(DynamicPrompt::parse("__colors__ {__outfit__|x}", &library).ok());
  // Both templates name both files, and the line in outfit names colors again, yet each file is
  // read once.
  EXPECT_EQ(source->readCount(), 2);
  EXPECT_EQ(library.fileCount(), 2u);
  // Parsed before the change, so it shows that neither set() nor forget() reaches into a finished
  // prompt.
  const Result<DynamicPrompt> before = DynamicPrompt::parse("__one__", &library);
  source->set("one", "changed\n");
  // Needed for the new text to be seen, as the library answers from the lines it has kept.
  library.forget();
  const Result<DynamicPrompt> after = DynamicPrompt::parse("__one__", &library);
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(before->expand(0), "only") << "a parsed template keeps its files";
  EXPECT_EQ(after->expand(0), "changed");
}

TEST(DynamicPrompt, BoundsFilesBySizeAndLines) {
  auto source = sampleFiles();
  source->set("big", std::string(2 * 1024 * 1024, 'x'));
  // Four candidate lines, which is over the limit of three even with the comment and the blank
  // line left out.
  source->set("lines", "a\n# skipped\nb\n\nc\nd\n");
  WildcardLimits limits;
  limits.maxFileBytes = 1024 * 1024;
  limits.maxLines = 3;
  WildcardLibrary library(source, limits);
  const Result<DynamicPrompt> big = DynamicPrompt::parse("__big__", &library);
  const Result<DynamicPrompt> lines = DynamicPrompt::parse("__lines__", &library);
  ASSERT_FALSE(big.ok());
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(big.error(), "位置 1: big.txt が大きすぎます（2 MB、1 MB まで）");
  EXPECT_EQ(lines.error(), "位置 1: lines.txt の行が多すぎます（3 行まで）");
  // The default bound: a file of a million lines is refused, not indexed.
  std::string million;
  // Each line takes two bytes, so this is the exact final size and the loop never reallocates.
  million.reserve(2'000'000);
  for (int i = 0; i < 1'000'000; ++i) million += "x\n";
  source->set("million", std::move(million));
  const Result<DynamicPrompt> huge = parseWith("__million__", source);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "位置 1: million.txt の行が多すぎます（500,000 行まで）");

  // Parsed lines are bounded too: 250,000 lines of five pieces each pass the
  // line bound but not the million pieces; what the refused file had spent
  // is given back.
  std::string choices;
  for (int i = 0; i < 250'000; ++i) choices += "{a|b}\n";
  source->set("choices", std::move(choices));
  // Has to be the same library for both parses: a new one would have nothing spent and could not
  // show that the pieces came back.
  WildcardLibrary shared(source);
  const Result<DynamicPrompt> parsedTooMuch = DynamicPrompt::parse("__choices__", &shared);
  ASSERT_FALSE(parsedTooMuch.ok());
  EXPECT_EQ(parsedTooMuch.error(),
            "位置 1: choices.txt の 200,000 行目: 位置 5: { } とワイルドカードが多すぎます（ファイルの中も合わせて "
            "1,000,000 個まで）");
  // Would be refused if the pieces of the failed file were still charged to the library.
  EXPECT_TRUE(DynamicPrompt::parse("{a|b} __outfit__", &shared).ok());
}

TEST(FolderWildcardSource, ReadsBelowTheFolderOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  namespace fs = std::filesystem;
  // Goes through UTF-8 because a path built from a narrow string on Windows is read in the local
  // code page.
  const fs::path root = io::pathFromUtf8(dir.path().toStdString());
  fs::create_directories(root / "cards" / "hair");
  // The temporary stream closes at the end of the statement, so the file is complete when write
  // returns. Binary mode keeps the \r\n as given.
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  write(root / "outside.txt", "secret\n");
  write(root / "cards" / "hair" / "髪型.txt", "\xEF\xBB\xBFponytail\r\n");
  write(root / "cards" / "big.txt", std::string(3000, 'x'));
  // A folder whose name ends in .txt, so the name alone would pass for a wildcard file.
  fs::create_directories(root / "cards" / "folder.txt");
  // The link lies within the folder but leads to a file outside it.
  fs::create_symlink(root / "outside.txt", root / "cards" / "link.txt");

  // The source is rooted at cards, one level below outside.txt.
  auto source = std::make_shared<FolderWildcardSource>(io::pathToUtf8(root / "cards"));
  WildcardLimits limits;
  limits.maxFileBytes = 1024;
  WildcardLibrary library(source, limits);
  const Result<DynamicPrompt> inside = DynamicPrompt::parse("__hair/髪型__", &library);
  ASSERT_TRUE(inside.ok()) << inside.error();
  // The file has a single line, so any seed gives it; the byte order mark and the line ending must
  // be gone.
  EXPECT_EQ(inside->expand(3), "ponytail");
  const Result<DynamicPrompt> link = DynamicPrompt::parse("__link__", &library);
  ASSERT_FALSE(link.ok());
  // The link is reported just like a file that does not exist, and nothing of its target appears.
  EXPECT_EQ(link.error(), "位置 1: ワイルドカード __link__ のファイル link.txt がありません（文字として使うときは \\__ と書きます）");
  const Result<DynamicPrompt> big = DynamicPrompt::parse("__big__", &library);
  ASSERT_FALSE(big.ok());
  // 3000 bytes against a limit of 1024; the message shows sizes rounded to whole KB.
  EXPECT_EQ(big.error(), "位置 1: big.txt が大きすぎます（3 KB、1 KB まで）");
  // Asks the source directly, without the library, to see the outcome itself and not a message
  // made from it.
  EXPECT_EQ(source->read("folder", 1024).outcome, WildcardRead::Outcome::Missing) << "a folder is not a file";
}

}  // namespace
}  // namespace varnook::frontend
