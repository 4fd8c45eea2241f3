/*
 * Follows the image library from the query text to the command line. Queries are parsed into
 * filters, scans read image files from the registered folders into an SQLite index, and searches
 * run the parsed query against that index. Most tests build tiny PNGs with known metadata and
 * fixed file times, so both the matches and their order can be stated exactly. Adding a folder
 * only registers it; its images become searchable after a scan. The last tests use real image
 * files and the program's own commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "base/io/file_io.h"
#include "frontend/extraction/png_builder.h"
#include "frontend/library/library_index.h"
#include "frontend/library/library_query.h"
#include "frontend/library/library_scan.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
namespace png = testing::png;
using testing::TempDir;

// Puts prompt, negative prompt and settings on separate lines of one text chunk, the layout the
// A1111 reader expects. The settings line has to come last.
std::string a1111Png(const std::string& positive, const std::string& negative, const std::string& settings) {
  return png::file({png::tEXt("parameters", positive + "\nNegative prompt: " + negative + "\n" + settings)});
}

// Writes a small ComfyUI graph in which the sampler, node 3, refers to the other nodes. A pair
// such as {"6", 0} becomes the JSON array ["6", 0], a node id and an output number, so the
// positive prompt is found by following the link to node 6 and the negative one through node 7.
std::string comfyPng(const std::string& positive, const std::string& checkpoint, int seed) {
  const Json graph{
      {"3",
       {{"class_type", "KSampler"},
        {"inputs",
         {{"seed", seed}, {"steps", 30}, {"cfg", 5.5}, {"sampler_name", "dpmpp_2m"}, {"scheduler", "karras"},
          {"denoise", 1}, {"model", {"4", 0}}, {"positive", {"6", 0}}, {"negative", {"7", 0}},
          {"latent_image", {"5", 0}}}}}},
      {"4", {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}}},
      {"5", {{"class_type", "EmptyLatentImage"}, {"inputs", {{"width", 832}, {"height", 1216}, {"batch_size", 1}}}}},
      {"6", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", positive}, {"clip", {"4", 1}}}}}},
      {"7", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", "lowres, watermark"}, {"clip", {"4", 1}}}}}}};
  return png::file({png::tEXt("prompt", dumpJson(graph))});
}

// The extra twelve hours put each file at noon, clear of the midnights that date filters compare
// with: day 20 is 2026-01-21 at 12:00 UTC.
void setTime(const fs::path& file, int daysAfterEpoch2026) {
  // 2026-01-01T00:00:00Z plus the days, as the file's modification time.
  const auto when = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::days(daysAfterEpoch2026) +
                    std::chrono::hours(12);
  // File times use a clock whose epoch may differ from the system clock's, so the value is
  // converted rather than copied. Whole seconds are enough for the tests.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::seconds>(when)));
}

// Keeps the order of the results, so comparisons also check the sorting.
std::vector<std::string> names(const std::vector<LibraryImage>& images) {
  std::vector<std::string> out;
  for (const LibraryImage& image : images) out.push_back(image.name);
  return out;
}

TEST(LibraryQuery, readsWordsPhrasesAndFilters) {
  // The three literals join into one query, so the space at the end of the first two keeps their
  // neighbouring terms apart.
  const auto q = parseLibraryQuery(
      R"(red fox "snowy forest" -blurry model:Animagine lora:"detail tweaker" seed:42 sampler:euler steps:30-20 )"
      R"(cfg:7 size:832x1216 source:ComfyUI folder:outputs after:2026-11-01 before:2026-12-01 neg:lowres )"
      R"(sort:oldest score_9:1.2)");
  ASSERT_TRUE(q.ok()) << q.error();
  // The last term has a colon, but its prefix is no known filter, so the whole of it stays a
  // search word.
  EXPECT_EQ(q->words, (std::vector<std::string>{"red", "fox", "snowy forest", "score_9:1.2"}));
  EXPECT_EQ(q->excluded, std::vector<std::string>{"blurry"});
  // Filter values are lowercased, here and for the source below.
  EXPECT_EQ(q->models, std::vector<std::string>{"animagine"});
  EXPECT_EQ(q->loras, std::vector<std::string>{"detail tweaker"});
  EXPECT_EQ(q->seed, 42);
  EXPECT_EQ(q->samplers, std::vector<std::string>{"euler"});
  // The range was typed as 30-20; its ends are put in order.
  EXPECT_EQ(q->steps, (LibraryRange<std::int64_t>{20, 30}));
  // A single number becomes a range with equal ends, so one comparison serves both forms.
  EXPECT_EQ(q->cfg, (LibraryRange<double>{7, 7}));
  EXPECT_EQ(q->size, std::pair(832, 1216));
  EXPECT_EQ(q->source, "comfyui");
  EXPECT_EQ(q->folders, std::vector<std::string>{"outputs"});
  EXPECT_EQ(q->afterMs, 1793491200000);   // 2026-11-01T00:00Z
  EXPECT_EQ(q->beforeMs, 1796083200000);  // 2026-12-01T00:00Z
  EXPECT_EQ(q->negative, std::vector<std::string>{"lowres"});
  EXPECT_EQ(q->sort, LibrarySort::Oldest);

  // Blank text is a valid query without conditions, not an error.
  const auto blank = parseLibraryQuery("  \t ");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
}

// While the user types, the last bare word also finds the words it starts;
// what is finished or is no plain word is sent as typed.
TEST(LibraryQuery, theSearchFieldFindsTheStartOfTheWordBeingTyped) {
  // Each pair is the typed text and the query sent. Only the last word can gain a star: "red fo"
  // becomes "red fo*", and "red" must still match as a whole word.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"fo", "fo*"},
      {"red fo", "red fo*"},
      {"red fox ", "red fox "},                // a space: the word is finished
      {"mast*", "mast*"},                      // already a start
      {"-blur", "-blur"},                      // an exclusion is the whole word
      {"model:anim", "model:anim"},            // filters take part of a name already
      {"\"red fo", "\"red fo"},                // inside an open phrase
      {"\"red fox\"", "\"red fox\""},
      {"fox --", "fox --"},                    // punctuation alone
      {"赤い狐", "赤い狐*"},
  };
  for (const auto& [typed, sent] : cases) EXPECT_EQ(asTypedQuery(typed), sent) << typed;
}

TEST(LibraryQuery, malformedFiltersGiveAMessageNamingThem) {
  // Messages are compared in full because the user sees them. Most repeat the value as typed. Some
  // values have the right form and still fail: 2026-02-30 is no real day, 0x10 has a zero width,
  // and "7-" lacks the upper end of its range.
  const std::pair<const char*, const char*> cases[] = {
      {R"(red "fox)", "引用符 \" が閉じていません。"},
      {"seed:12abc", "seed: は整数で指定してください: 12abc"},
      {"steps:many", "steps: は整数か範囲（例: steps:20-30）で指定してください: many"},
      {"cfg:7-", "cfg: は数値か範囲（例: cfg:5-7.5）で指定してください: 7-"},
      {"size:832", "size: は 幅x高さ で指定してください（例: size:832x1216）: 832"},
      {"size:0x10", "size: は 幅x高さ で指定してください（例: size:832x1216）: 0x10"},
      {"source:midjourney",
       "source: は comfyui, a1111, novelai, fooocus, invokeai, swarmui, none のいずれかです: midjourney"},
      {"after:2026-02-30", "after: は日付 YYYY-MM-DD で指定してください: 2026-02-30"},
      {"before:yesterday", "before: は日付 YYYY-MM-DD で指定してください: yesterday"},
      {"sort:random", "sort: は newest, oldest, name のいずれかです: random"},
      {"model:", "model: の後に値を書いてください。"},
      {"-seed:1", "フィルター seed: の前に - は付けられません。"},
  };
  for (const auto& [text, message] : cases) {
    const auto q = parseLibraryQuery(text);
    // Must stop here when a text is accepted by mistake, as there is then no error to read below.
    ASSERT_FALSE(q.ok()) << text;
    EXPECT_EQ(q.error(), message) << text;
  }
}

// A small library: A1111 and ComfyUI images in two folders and a subfolder,
// a JPEG without metadata, and a file that only looks like an image.
class LibraryIndexTest : public ::testing::Test {
 protected:
  // Registers the folders but does not scan, so each test decides when and with which options the
  // index is filled.
  void SetUp() override {
    auto opened = LibraryIndex::open(dir_ / "library.sqlite3");
    ASSERT_TRUE(opened.ok()) << opened.error();
    index_ = std::move(opened).value();
    outputs_ = io::pathToUtf8(dir_ / "outputs");
    downloads_ = io::pathToUtf8(dir_ / "downloads");
    // The days 10, 20, 30 and 40 give the images distinct ages. The expected newest-first order is
    // therefore photo, comfy_fox, cat, fox.
    write("outputs/fox.png",
          a1111Png("a red fox in the snowy forest, <lora:detail_tweaker:0.8>", "blurry, lowres",
                   "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Size: 512x768, Model: animagineXL"),
          10);
    write("outputs/cat.png",
          a1111Png("a black cat on a red sofa", "blurry",
                   "Steps: 28, Sampler: DPM++ 2M, CFG scale: 7.5, Seed: 7, Size: 512x512, Model: ponyDiffusion"),
          20);
    write("outputs/day2/comfy_fox.png", comfyPng("a fox cub, studio light", "sdxl/juggernaut.safetensors", 42), 30);
    write("downloads/photo.jpg", std::string("\xff\xd8\xff\xd9", 4), 40);
    write("downloads/notes.txt", "not an image", 40);
    // Added with a slash at the end, while later checks expect the folder without it, so the index
    // has to drop it.
    ASSERT_TRUE(index_->addFolder(outputs_ + "/").ok());
    ASSERT_TRUE(index_->addFolder(downloads_).ok());
  }

  // The time is set after writing, because writing stamps the file with the current time.
  fs::path write(const std::string& relative, const std::string& bytes, int day) {
    const fs::path file = dir_.write(relative, bytes);
    setTime(file, day);
    return file;
  }

  // A query that fails to parse or run is reported and gives an empty list, so the caller's
  // comparison still runs without reading a missing result.
  std::vector<std::string> search(const std::string& text) {
    const auto q = parseLibraryQuery(text);
    EXPECT_TRUE(q.ok()) << text << ": " << q.error();
    if (!q) return {};
    const auto found = index_->search(*q, 100);
    EXPECT_TRUE(found.ok()) << text << ": " << found.error();
    return found ? names(*found) : std::vector<std::string>{};
  }

  // Declared before the index, so it is destroyed after it and the database is closed before its
  // folder goes.
  TempDir dir_;
  std::unique_ptr<LibraryIndex> index_;
  std::string outputs_;
  std::string downloads_;
};

TEST_F(LibraryIndexTest, indexesEveryImageWithItsPromptAndSettings) {
  const LibraryScanOutcome first = scanLibrary(*index_, {});
  // Four images are added; the text file is neither counted nor reported as a problem. The JPEG
  // without metadata is one of the four and is also counted separately.
  EXPECT_EQ(first.added, 4u);
  EXPECT_EQ(first.withoutMetadata, 1u);
  EXPECT_TRUE(first.problems.empty());
  EXPECT_FALSE(first.stopped);

  const auto all = index_->search(LibraryQuery{}, 10);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(names(*all), (std::vector<std::string>{"photo.jpg", "comfy_fox.png", "cat.png", "fox.png"}));
  const LibraryImage& comfy = (*all)[1];
  EXPECT_EQ(comfy.source, "comfyui");
  // The file lies in the day2 subfolder, but the folder recorded is the registered one above it.
  EXPECT_EQ(comfy.folder, outputs_);
  EXPECT_EQ(comfy.positive, "a fox cub, studio light");
  EXPECT_EQ(comfy.checkpoint, "sdxl/juggernaut.safetensors");
  EXPECT_EQ(comfy.seed, 42);
  EXPECT_EQ(comfy.steps, 30);
  EXPECT_EQ(comfy.cfg, 5.5);
  EXPECT_EQ(comfy.sampler, "dpmpp_2m");
  EXPECT_EQ(comfy.width, 1);  // the test PNGs are 1x1; the settings say 832x1216
  const LibraryImage& fox = (*all)[3];
  EXPECT_EQ(fox.source, "a1111");
  // The LoRA and its strength come from the tag inside the prompt text, not from the settings
  // line.
  EXPECT_EQ(fox.loras, (std::vector<LibraryLora>{{"detail_tweaker", 0.8}}));
  EXPECT_EQ(fox.negative, "blurry, lowres");
}

// Expected names are in result order, newest first unless the query sorts. Terms combine with
// "and", so two neg: filters must both match. Bare words look in the positive prompt, the LoRA
// names and the file name, but not in the negative prompt. Model, LoRA and sampler filters accept
// part of a name in either case: "dpm" finds both "DPM++ 2M" and "dpmpp_2m".
TEST_F(LibraryIndexTest, eachQueryFindsItsImages) {
  scanLibrary(*index_, {});
  // Date limits are midnights in UTC. The cat dates from noon on 2026-01-21, so after:2026-01-21
  // includes it and before:2026-01-21 leaves only the fox from 11 January. The photo, from 10
  // February, falls outside before:2026-02-01. In the syntax cases, words such as OR are looked up
  // like other words, and no image contains them.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"fox", {"comfy_fox.png", "fox.png"}},
      {"\"red fox\"", {"fox.png"}},
      {"red -fox", {"cat.png"}},
      {"red -\"black cat\"", {"fox.png"}},
      {"neg:lowres", {"comfy_fox.png", "fox.png"}},
      {"neg:lowres neg:blurry", {"fox.png"}},
      {"fox * --", {"comfy_fox.png", "fox.png"}},  // punctuation alone matches nothing and is left out
      {"fo*", {"comfy_fox.png", "fox.png"}},       // the start of a word
      {"re* fo*", {"fox.png"}},
      {"\"fo*\"", {}},                              // in quotes the * is text
      {"stud* sampler:dpm", {"comfy_fox.png"}},
      {"lowres", {}},  // the negative prompt only through neg:
      {"model:ANIMAGINE", {"fox.png"}},
      {"model:juggernaut", {"comfy_fox.png"}},
      {"lora:detail", {"fox.png"}},
      {"detail_tweaker", {"fox.png"}},
      {"seed:42", {"comfy_fox.png", "fox.png"}},
      {"seed:42 source:a1111", {"fox.png"}},
      {"sampler:dpm", {"comfy_fox.png", "cat.png"}},
      {"steps:25-30", {"comfy_fox.png", "cat.png"}},
      {"cfg:7", {"fox.png"}},
      {"cfg:7-8", {"cat.png", "fox.png"}},
      {"size:1x1", {"comfy_fox.png", "cat.png", "fox.png"}},
      {"source:none", {"photo.jpg"}},
      {"folder:downloads", {"photo.jpg"}},
      {"photo", {"photo.jpg"}},
      {"after:2026-01-21", {"photo.jpg", "comfy_fox.png", "cat.png"}},
      {"before:2026-01-21", {"fox.png"}},
      {"after:2026-01-20 before:2026-02-01", {"comfy_fox.png", "cat.png"}},
      {"sort:oldest fox", {"fox.png", "comfy_fox.png"}},
      {"sort:name", {"cat.png", "comfy_fox.png", "fox.png", "photo.jpg"}},
      // Text that would be the full-text index's own syntax is only text.
      {"\"fox\" OR cat", {}},
      {"NEAR(fox cat) * ^red {positive}:fox", {}},
      {"'; DROP TABLE images; --", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(search(text), expected) << text;
  EXPECT_EQ(search("").size(), 4u) << "the statement above left the table alone";
}

TEST_F(LibraryIndexTest, rescansReadOnlyWhatChangedAndForgetWhatIsGone) {
  // The first scan fills the index; the second finds nothing new and must count all four images as
  // unchanged.
  scanLibrary(*index_, {});
  const LibraryScanOutcome again = scanLibrary(*index_, {});
  EXPECT_EQ(again.added + again.updated + again.removed, 0u);
  EXPECT_EQ(again.unchanged, 4u);

  // One file is rewritten with a new time, one is new and one is deleted, which leaves the fox and
  // the photo as the two unchanged.
  write("outputs/cat.png", a1111Png("a white cat", "", "Steps: 12, Seed: 9"), 50);
  write("outputs/new.png", a1111Png("a new owl", "", "Steps: 12, Seed: 10"), 51);
  fs::remove(dir_ / "outputs/day2/comfy_fox.png");
  const LibraryScanOutcome third = scanLibrary(*index_, {});
  EXPECT_EQ(third.added, 1u);
  EXPECT_EQ(third.updated, 1u);
  EXPECT_EQ(third.removed, 1u);
  EXPECT_EQ(third.unchanged, 2u);
  EXPECT_EQ(search("cat"), std::vector<std::string>{"cat.png"});
  // The old prompt must leave the text index along with the old row, or "black" would still find
  // the rewritten cat. The same goes for "cub" and the deleted file.
  EXPECT_EQ(search("black"), std::vector<std::string>{});
  EXPECT_EQ(search("owl"), std::vector<std::string>{"new.png"});
  EXPECT_EQ(search("cub"), std::vector<std::string>{});
}

TEST_F(LibraryIndexTest, aFolderThatIsGoneKeepsItsRowsAndRemovingOneTouchesNoFile) {
  scanLibrary(*index_, {});
  // An unplugged drive or a share that does not answer: nothing is forgotten.
  fs::rename(dir_ / "downloads", dir_ / "elsewhere");
  const LibraryScanOutcome offline = scanLibrary(*index_, {});
  // The folder that cannot be reached is named in one problem. Its rows count as neither removed
  // nor lost, unlike those of a single file deleted from a folder that is still there.
  ASSERT_EQ(offline.problems.size(), 1u);
  EXPECT_NE(offline.problems[0].find(downloads_), std::string::npos);
  EXPECT_EQ(offline.removed, 0u);
  EXPECT_EQ(search("photo"), std::vector<std::string>{"photo.jpg"});

  ASSERT_TRUE(index_->removeFolder(outputs_).ok());
  // Only the photo is left, and its folder is still unreachable: removing one folder must not
  // touch the rows of another.
  EXPECT_EQ(search("").size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "outputs/fox.png"));
  const auto folders = index_->folders();
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(*folders, std::vector<std::string>{downloads_});
}

TEST_F(LibraryIndexTest, stopEndsTheScanAndStatsCountWhatIsThere) {
  StopSignal stop;
  // The stop is requested before the scan begins, so the scan must look at the signal before it
  // stores anything.
  stop.requestStop();
  LibraryScanOptions options;
  options.stop = &stop;
  EXPECT_TRUE(scanLibrary(*index_, {}, options).stopped);
  EXPECT_EQ(search("").size(), 0u);

  std::vector<LibraryScanProgress> seen;
  // Also clears the pointer to the stop signal, which is still set and would end the second scan
  // too.
  options = {};
  options.threads = 3;
  // Appends without a lock although the scan uses three threads, so it relies on progress calls
  // coming one at a time.
  options.progress = [&](const LibraryScanProgress& p) { seen.push_back(p); };
  scanLibrary(*index_, {}, options);
  ASSERT_FALSE(seen.empty());
  // The last report has to show the work complete, so a progress bar can reach its end.
  EXPECT_EQ(seen.back().read, seen.back().toRead);

  const auto stats = index_->stats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(stats->images, 4);
  // The image in the subfolder counts towards its registered folder, giving 3. Folders come in
  // order of path here, not by count.
  EXPECT_EQ(stats->folders, (std::vector<LibraryCount>{{downloads_, 1}, {outputs_, 3}}));
  EXPECT_EQ(stats->sources, (std::vector<LibraryCount>{{"a1111", 2}, {"comfyui", 1}, {"none", 1}}));
  EXPECT_EQ(stats->loras, (std::vector<LibraryCount>{{"detail_tweaker", 1}}));
  // One for each of the three PNGs; the photo has no checkpoint and adds no blank entry.
  EXPECT_EQ(stats->checkpoints.size(), 3u);
}

TEST(LibraryIndexFile, aDamagedIndexIsKeptAsideAndBuiltAgain) {
  TempDir dir;
  // The file has content but is no SQLite database, so opening it has to take the recovery path.
  const fs::path file = dir.write("library.sqlite3", std::string(4096, 'x'));
  std::string kept;
  // The second argument receives the path of the copy set aside. It must not be empty, and the
  // copy must hold the original bytes.
  auto opened = LibraryIndex::open(file, &kept);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_FALSE(kept.empty());
  std::ifstream copy(io::pathFromUtf8(kept), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), std::string(4096, 'x'));
  // Shows that the rebuilt index takes writes, not merely that a file was opened.
  EXPECT_TRUE((*opened)->addFolder("/pictures").ok());
}

// The default folders come once: a user who removes them all keeps an empty
// library at the next start, and an index with folders of its own gets none.
TEST(LibraryIndexFile, defaultFoldersAreAddedOnceInTheLifeOfAnIndex) {
  TempDir dir;
  const fs::path file = dir.path() / "library.sqlite3";
  const std::vector<std::string> defaults{"/output", "/comfy/output/"};
  {
    // The block ends this index's life before the file is opened again, so the second opening
    // depends on what was stored on disk.
    auto index = LibraryIndex::open(file);
    ASSERT_TRUE(index.ok()) << index.error();
    ASSERT_TRUE((*index)->addDefaultFoldersOnce(defaults).ok());
    // The folders come back sorted, and the slash at the end of the second default is gone.
    EXPECT_EQ(*(*index)->folders(), (std::vector<std::string>{"/comfy/output", "/output"}));
    ASSERT_TRUE((*index)->removeFolder("/output").ok());
    ASSERT_TRUE((*index)->removeFolder("/comfy/output").ok());
  }
  auto reopened = LibraryIndex::open(file);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  // The call succeeds but adds nothing. The index has to remember that defaults were given once,
  // since its empty folder list looks just like that of a new one.
  ASSERT_TRUE((*reopened)->addDefaultFoldersOnce(defaults).ok());
  EXPECT_TRUE((*reopened)->folders()->empty());

  auto own = LibraryIndex::open(dir.path() / "own.sqlite3");
  ASSERT_TRUE(own.ok()) << own.error();
  // A folder of the user's own, added first, is enough to keep the defaults out.
  ASSERT_TRUE((*own)->addFolder("/pictures").ok());
  ASSERT_TRUE((*own)->addDefaultFoldersOnce(defaults).ok());
  EXPECT_EQ(*(*own)->folders(), (std::vector<std::string>{"/pictures"}));
}

// The pixel size read from each real file's own header matches what the
// fixtures' manifest says of it.
TEST(LibraryRealFixtures, everyFileIsIndexedWithItsPixelSize) {
  if (!testing::haveSharedDir()) GTEST_SKIP() << "no shared fixtures in this checkout";
  const fs::path root = testing::sharedDir() / "fixtures" / "real";
  TempDir dir;
  auto index = LibraryIndex::open(dir / "library.sqlite3");
  ASSERT_TRUE(index.ok());
  ASSERT_TRUE((*index)->addFolder(io::pathToUtf8(root)).ok());
  const LibraryScanOutcome outcome = scanLibrary(**index, {});
  EXPECT_TRUE(outcome.problems.empty());

  std::ifstream manifest(root / "MANIFEST.md");
  const std::string text(std::istreambuf_iterator<char>(manifest), {});
  // Matches a table row with a path in backticks, a format and a size such as 832x1216. The groups
  // are the path, the width and the height; other lines of the manifest are skipped.
  const std::regex row(R"(\| `([^`]+)` \| (?:PNG|JPEG|WebP) (\d+)x(\d+) \|)");
  std::size_t checked = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it) {
    LibraryQuery byName;
    const std::string relative = (*it)[1];
    // Cuts out the file name without folder or extension: for "a/fox.png" the slash is at 1 and
    // the dot at 5, so three characters from 2 give "fox". Without a slash, npos + 1 wraps to 0
    // and the length still comes out right.
    byName.words = {relative.substr(relative.rfind('/') + 1, relative.rfind('.') - relative.rfind('/') - 1)};
    const auto found = (*index)->search(byName, 5);
    ASSERT_TRUE(found.ok());
    // A name search can also return other images with the same words, so the match is settled by
    // the full path.
    const auto match = std::find_if(found->begin(), found->end(), [&](const LibraryImage& image) {
      return image.path == io::pathToUtf8(root / io::pathFromUtf8(relative));
    });
    ASSERT_NE(match, found->end()) << relative;
    EXPECT_EQ(match->width, std::stoi((*it)[2])) << relative;
    EXPECT_EQ(match->height, std::stoi((*it)[3])) << relative;
    ++checked;
  }
  // Guards against a loop that checks nothing: if the manifest's table changed form, the pattern
  // would match no row and the loop would pass without a single comparison.
  EXPECT_GE(checked, 25u);
  LibraryQuery comfy;
  comfy.source = "comfyui";
  EXPECT_GE((*index)->search(comfy, 100)->size(), 10u);
  LibraryQuery a1111;
  a1111.source = "a1111";
  EXPECT_GE((*index)->search(a1111, 100)->size(), 3u);
}

TEST(LibraryCli, addIndexSearchAndStatsShareOneIndex) {
  TempDir home;
  TempDir pictures;
  pictures.write("fox.png", a1111Png("a red fox", "blurry", "Steps: 20, Seed: 42, Model: animagine"));
  pictures.write("cat.png", a1111Png("a black cat", "blurry", "Steps: 28, Seed: 7, Model: pony"));
  // Points the home, config and data folders at a temporary one, so the commands share one index
  // and stay away from the library of whoever runs the tests.
  const std::vector<std::string> env = {"HOME=" + io::pathToUtf8(home.path()),
                                        "XDG_CONFIG_HOME=" + io::pathToUtf8(home.path() / "config"),
                                        "XDG_DATA_HOME=" + io::pathToUtf8(home.path() / "data")};
  const std::string folder = io::pathToUtf8(pictures.path());
  EXPECT_EQ(testing::runCli({"library", "add", folder}, {}, env).exitCode, 0);
  const auto indexed = testing::runCli({"library", "index", "--progress"}, {}, env);
  ASSERT_EQ(indexed.exitCode, 0) << indexed.out << indexed.err;
  // The JSON result goes to standard output and progress to the error stream, so a caller can
  // parse the first while showing the second.
  EXPECT_EQ(parseJsonOrDiscarded(indexed.out)["added"], 2);
  EXPECT_NE(indexed.err.find("2 / 2 read"), std::string::npos) << indexed.err;

  const auto found = testing::runCli({"library", "search", "seed:42 fox", "--limit", "5"}, {}, env);
  ASSERT_EQ(found.exitCode, 0) << found.err;
  // Each result is one JSON object on its own line, so the text up to the first newline parses by
  // itself. The newline count below then shows that there was exactly one result.
  const Json line = parseJsonOrDiscarded(found.out.substr(0, found.out.find('\n')));
  EXPECT_EQ(line["path"], io::pathToUtf8(pictures.path() / "fox.png"));
  EXPECT_EQ(line["checkpoint"], "animagine");
  EXPECT_EQ(line["seed"], 42);
  EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1);

  const auto stats = testing::runCli({"library", "stats"}, {}, env);
  EXPECT_EQ(parseJsonOrDiscarded(stats.out)["images"], 2);
  const auto bad = testing::runCli({"library", "search", "seed:x"}, {}, env);
  // A malformed query exits with 2 and puts the parser's own message on the error stream.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("seed: は整数で指定してください: x"), std::string::npos) << bad.err;
  EXPECT_EQ(testing::runCli({"library", "remove", folder}, {}, env).exitCode, 0);
  // Removing the folder drops its images from the index, so the search prints nothing, while the
  // picture itself stays on disk.
  EXPECT_EQ(testing::runCli({"library", "search", "fox"}, {}, env).out, "");
  EXPECT_TRUE(fs::exists(pictures.path() / "fox.png"));
}

}  // namespace
}  // namespace varnook::frontend
