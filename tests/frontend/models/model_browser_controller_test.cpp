// The model browser's controller over an in-memory catalogue: what a search
// and the filters ask the catalogue, the rows and the selected model, the
// scan with Stop, the hash with its progress, the actions that reach the
// model library and the prompt, and the trigger words the add-ons read.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "frontend/config/model_library.h"
#include "frontend/models/model_browser_controller.h"
#include "support/fake_model_catalog.h"
#include "support/shell_fixture.h"

namespace varnook::frontend {
namespace {

using testing::FakeModelCatalog;
using testing::modelEntry;
using testing::pumpUntil;

const std::string kRoot = "/models";

// Five entries chosen so that the filters can tell them apart: two checkpoints, two LoRAs and a
// VAE. Three have the base model "SDXL 1.0" and two "Pony", so the facet order is settled by
// count; two have a preview, one a checkpoint and one a LoRA.
std::vector<ModelEntry> sampleEntries() {
  // The arguments are kind, root, subfolder, file name, base model and trigger words. Root,
  // subfolder and name join into the path the tests expect later, here
  // /models/checkpoints/pony/ponyDiffusionV6XL.safetensors.
  ModelEntry pony = modelEntry(ModelKind::Checkpoint, kRoot + "/checkpoints", "pony", "ponyDiffusionV6XL.safetensors",
                               "Pony");
  pony.family = "pony";
  ModelEntry sdxl = modelEntry(ModelKind::Checkpoint, kRoot + "/checkpoints", "", "animagineXL40.safetensors", "SDXL 1.0");
  sdxl.family = "anime_sdxl";
  sdxl.previewPath = kRoot + "/checkpoints/animagineXL40.preview.png";
  ModelEntry detail = modelEntry(ModelKind::Lora, kRoot + "/loras", "style", "Soft_Anime_Detailer.safetensors", "SDXL 1.0",
                                 {"delicate lineart", "soft shading"});
  detail.modelName = "Soft Anime Detailer";
  detail.previewPath = kRoot + "/loras/style/Soft_Anime_Detailer.png";
  ModelEntry hero = modelEntry(ModelKind::Lora, kRoot + "/loras", "characters/pony", "tesvel_person_v2.safetensors", "Pony",
                               {"tesvel_person", "round glasses"});
  // "glasses" stands in this entry's tags and in one of its trigger words and in no other entry,
  // so a search for it has a single right answer.
  hero.topTags = {{"1girl", 320}, {"glasses", 210}};
  ModelEntry vae = modelEntry(ModelKind::Vae, kRoot + "/vae", "", "sdxl_vae.safetensors", "SDXL 1.0");
  return {pony, sdxl, detail, hero, vae};
}

// Holds what the controller's hooks read and write, so a test changes the outside world by setting
// a field and sees the controller's effect in the others. The hooks capture this, so a fixture
// must stay where it was built.
struct BrowserFixture {
  std::shared_ptr<TaskRunner> tasks;
  std::shared_ptr<FakeModelCatalog> catalog = std::make_shared<FakeModelCatalog>(sampleEntries());
  Json library = defaultModelLibraryJson();
  std::string positive = "1girl, smile";
  std::vector<std::string> copied;
  std::vector<std::string> revealed;
  std::vector<std::pair<std::string, ToastTone>> toasts;
  // Empty means that ComfyUI's list of names is not known yet, which differs from a known list
  // with nothing in it.
  std::optional<ModelNameOptions> comfy;
  std::unique_ptr<ModelBrowserController> controller;

  // Without a catalogue the controller gets a null pointer, while the fixture keeps its own fake;
  // a test can then still ask the fake whether anything was scanned.
  explicit BrowserFixture(int threads = 4, bool withCatalog = true) : tasks(std::make_shared<TaskRunner>(threads)) {
    ModelBrowserHooks hooks;
    hooks.folders = [] {
      // The hook hands back a function that makes the list, not the list itself, and that inner
      // function captures nothing of the fixture. It names the LoRA folder alone, so a scan is
      // given one folder although the entries lie in three.
      return [](std::vector<std::string>*) { return std::vector<ModelFolder>{{ModelKind::Lora, kRoot + "/loras"}}; };
    };
    hooks.comfyNames = [this] { return comfy; };
    hooks.modelLibrary = [this] { return library; };
    hooks.changeModelLibrary = [this](const Json& next) { library = next; };
    hooks.positivePrompt = [this] { return positive; };
    hooks.setPositivePrompt = [this](const std::string& next) { positive = next; };
    hooks.reveal = [this](const std::string& folder) { revealed.push_back(folder); };
    hooks.copyText = [this](const std::string& text) {
      copied.push_back(text);
      return true;
    };
    hooks.toast = [this](const std::string& m, ToastTone t) { toasts.emplace_back(m, t); };
    controller = std::make_unique<ModelBrowserController>(tasks, withCatalog ? catalog : nullptr, hooks);
  }
  // A failed ASSERT leaves a test early, perhaps with a gate closed and a worker held at it. The
  // gates therefore open before the runner shuts down. This body runs before the members are
  // destroyed, so the controller and the fake still exist while the last tasks finish.
  ~BrowserFixture() {
    catalog->scanGate.open();
    catalog->hashGate.open();
    catalog->searchGate.open();
    tasks->shutdown();
  }

  // Quiet means that no search, scan or hash is marked as running and that the runner has no
  // active task. Tests assert the result before they read the state, since rows and details come
  // from work that finishes later than the call that asked for it.
  bool idle() {
    return pumpUntil([&] {
      const ModelBrowserState& s = controller->state();
      return !s.searching && !s.scan.running && !s.hash.running && tasks->activeCount() == 0;
    });
  }
  std::vector<std::string> rowNames() const {
    std::vector<std::string> names;
    for (const ModelEntry& e : controller->state().rows) names.push_back(e.fileName);
    return names;
  }
  // Finds the row at the moment of use, because a search can change the order and number of rows.
  // Gives -1 when the file is in no row, which select() would be handed as it is.
  int rowOf(const std::string& file) const {
    const auto& rows = controller->state().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].fileName == file) return static_cast<int>(i);
    }
    return -1;
  }
};

// Tags are compared whole and without regard to case, and the spelling already in the prompt
// stays. A trailing comma with blanks is absorbed: "1girl, smile,  " plus a word gets one
// separator, not two. A blank word leaves the prompt alone.
TEST(ModelBrowserTextTest, tagsAndLoraTagsJoinThePromptOnce) {
  struct Case {
    std::string prompt, word, expected;
  };
  const Case tags[] = {
      {"", "tesvel_person", "tesvel_person"},
      {"1girl, smile", "tesvel_person", "1girl, smile, tesvel_person"},
      {"1girl, smile,  ", "round glasses", "1girl, smile, round glasses"},
      {"1girl, Tesvel_Person", "tesvel_person", "1girl, Tesvel_Person"},  // already there, in another case
      {"tesvel_person_v2", "tesvel_person", "tesvel_person_v2, tesvel_person"},  // a longer tag is another tag
      {"1girl", "   ", "1girl"},
  };
  for (const Case& c : tags) EXPECT_EQ(promptWithTag(c.prompt, c.word), c.expected) << c.prompt << " + " << c.word;

  struct LoraCase {
    std::string prompt;
    double strength;
    std::string expected;
  };
  // A LoRA tag is matched by its whole name, so detailer_xl is not detailer and gets a second tag
  // beside it. A match in another case is rewritten with the new name and strength in the place
  // where it stood.
  const LoraCase loras[] = {
      {"", 0.8, "<lora:detailer:0.8>"},
      {"1girl, smile", 0.75, "1girl, smile, <lora:detailer:0.75>"},
      {"1girl, <lora:detailer:0.5>, smile", 1.0, "1girl, <lora:detailer:1>, smile"},  // the strength changes in place
      {"<lora:Detailer:0.5>", 0.3, "<lora:detailer:0.3>"},
      {"<lora:detailer_xl:0.5>", 0.3, "<lora:detailer_xl:0.5>, <lora:detailer:0.3>"},
  };
  for (const LoraCase& c : loras) EXPECT_EQ(promptWithLoraTag(c.prompt, "detailer", c.strength), c.expected) << c.prompt;
  EXPECT_EQ(loraStrengthText(0.8), "0.8");
  EXPECT_EQ(loraStrengthText(1.25), "1.25");
  // 0.0049 is less than half a hundredth, so it comes out as zero, written "0" without a decimal
  // point or trailing zeros, just as 1.0 became "1" in the tag above.
  EXPECT_EQ(loraStrengthText(0.0049), "0");
}

// The comparison takes subfolder and file name together, with either slash and in any case.
// Without a list, be it for everything or for this kind of model, the answer stays Unknown, so a
// model is not marked as missing on no evidence.
TEST(ModelBrowserTextTest, aModelComfyUIDoesNotListIsMarkedOnlyOnceItsListIsKnown) {
  ModelEntry nested = modelEntry(ModelKind::Lora, "/m/loras", "characters/pony", "hero.safetensors");
  ModelEntry top = modelEntry(ModelKind::Checkpoint, "/m/checkpoints", "", "base.safetensors");
  ModelEntry upscale = modelEntry(ModelKind::Upscale, "/m/upscale_models", "", "4x.pth");
  ModelNameOptions names;
  names.loraNames = {"characters\\pony\\HERO.safetensors"};  // ComfyUI on Windows
  // The checkpoint list is known but lacks base.safetensors, which is what makes NotListed the
  // right answer for it instead of Unknown.
  names.checkpointNames = {"other.safetensors"};
  EXPECT_EQ(comfyListingOf(nested, std::nullopt), ComfyListing::Unknown);
  EXPECT_EQ(comfyListingOf(nested, names), ComfyListing::Listed);
  EXPECT_EQ(comfyListingOf(top, names), ComfyListing::NotListed);
  EXPECT_EQ(comfyListingOf(upscale, names), ComfyListing::Unknown);  // no list to compare with
  // The same file name in another folder is not the listed one.
  names.loraNames = {"hero.safetensors"};
  EXPECT_EQ(comfyListingOf(nested, names), ComfyListing::NotListed);
}

TEST(ModelBrowserControllerTest, searchAndFiltersReachTheCatalogueAndItsRows) {
  BrowserFixture f;
  f.controller->start();
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.rowNames().size(), 5u);
  // start() runs a scan by itself; the test has not asked for one.
  EXPECT_EQ(f.catalog->scans.load(), 1);
  ASSERT_EQ(f.catalog->scannedFolders().size(), 1u);
  EXPECT_EQ(f.catalog->scannedFolders()[0].path, kRoot + "/loras");
  // The filter values come from the catalogue, most frequent first.
  ASSERT_FALSE(f.controller->state().baseModels.empty());
  EXPECT_EQ(f.controller->state().baseModels.front().value, "SDXL 1.0");

  // The blanks around the word are cut before the catalogue sees the query.
  f.controller->setQuery("  glasses ");
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.catalog->lastQuery().text, "glasses");
  EXPECT_EQ(f.rowNames(), std::vector<std::string>{"tesvel_person_v2.safetensors"});

  // Text and filters apply together, so the old text has to go first: "glasses" does not occur in
  // the LoRA expected below and would leave no rows.
  f.controller->setQuery("");
  // Kind LoRA leaves two of the five entries, the base model drops the Pony one, and the one that
  // remains has a preview.
  ModelBrowserFilters filters;
  filters.kind = ModelKind::Lora;
  filters.baseModel = "SDXL 1.0";
  filters.hasPreview = true;
  f.controller->setFilters(filters);
  ASSERT_TRUE(f.idle());
  const ModelQuery asked = f.catalog->lastQuery();
  EXPECT_EQ(asked.kind, ModelKind::Lora);
  EXPECT_EQ(asked.baseModel, "SDXL 1.0");
  EXPECT_EQ(asked.hasPreview, true);
  EXPECT_EQ(f.rowNames(), std::vector<std::string>{"Soft_Anime_Detailer.safetensors"});

  // Starting from empty filters drops the kind, base model and preview conditions. The model lies
  // in characters/pony, so the folder filter also has to reach the folders below the one it names.
  filters = {};
  filters.folder = "characters";
  filters.family = "";
  f.controller->setFilters(filters);
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.catalog->lastQuery().folder, "characters");
  EXPECT_EQ(f.rowNames(), std::vector<std::string>{"tesvel_person_v2.safetensors"});
}

// With the one worker held inside the search for "s", the next two searches can do no more than
// queue. Once the gate opens, "so" is already out of date when its turn comes and is passed over,
// and "soft" gives the rows.
TEST(ModelBrowserControllerTest, aSearchTypedOverIsNotRunAndTheLastOneWins) {
  BrowserFixture f(1);  // one worker: the searches queue behind each other
  f.controller->start();
  ASSERT_TRUE(f.idle());
  // start() has searched already, so the count is taken as a difference from here.
  const int before = f.catalog->searches.load();
  f.catalog->searchGate.close();
  f.controller->setQuery("s");
  // Waits until the worker stands at the gate. Otherwise "s" might still be queued when the next
  // text arrives and be skipped as well, and the count below would be one instead of two.
  ASSERT_TRUE(pumpUntil([&] { return f.catalog->searchGate.waiting(); }));
  f.controller->setQuery("so");
  f.controller->setQuery("soft");
  f.catalog->searchGate.open();
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.catalog->searches.load() - before, 2);  // "s" had started; "so" was skipped
  EXPECT_EQ(f.catalog->lastQuery().text, "soft");
  EXPECT_EQ(f.rowNames(), std::vector<std::string>{"Soft_Anime_Detailer.safetensors"});
}

// The selection is held to the model and not to the row number: a search that still finds the
// model moves the number along with it, and one that does not clears both the number and the
// detail.
TEST(ModelBrowserControllerTest, theSelectionShowsItsModelAndFollowsItThroughASearch) {
  BrowserFixture f;
  f.controller->start();
  ASSERT_TRUE(f.idle());
  const int hero = f.rowOf("tesvel_person_v2.safetensors");
  f.controller->select(hero);
  ASSERT_TRUE(f.controller->state().detail.has_value());
  EXPECT_EQ(f.controller->state().detail->triggerWords, (std::vector<std::string>{"tesvel_person", "round glasses"}));

  f.controller->setQuery("pony");
  ASSERT_TRUE(f.idle());
  ASSERT_EQ(f.rowNames().size(), 2u);
  // Checked before the cast below, which would turn -1 into a huge index and read past the end of
  // the rows.
  ASSERT_GE(f.controller->state().selected, 0);
  EXPECT_EQ(f.controller->state().rows[static_cast<std::size_t>(f.controller->state().selected)].fileName,
            "tesvel_person_v2.safetensors");

  f.controller->setQuery("vae");
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.controller->state().selected, -1);
  EXPECT_FALSE(f.controller->state().detail.has_value());
  f.controller->select(7);  // out of range: nothing selected
  EXPECT_FALSE(f.controller->state().detail.has_value());
}

// The actions work on the selected model and go through the changeModelLibrary hook, which
// replaces the fixture's JSON. The refused ones must leave that JSON as it was.
TEST(ModelBrowserControllerTest, checkpointAndLoraSlotActionsChangeTheModelLibrary) {
  BrowserFixture f;
  f.controller->start();
  ASSERT_TRUE(f.idle());

  f.controller->select(f.rowOf("ponyDiffusionV6XL.safetensors"));
  f.controller->useAsCheckpoint();
  // fromJson gives a value of its own that does not follow later changes, so this copy serves as
  // the state from before the refused action below.
  ModelLibrary library = ModelLibrary::fromJson(f.library);
  EXPECT_EQ(library.selectedCheckpoint, kRoot + "/checkpoints/pony/ponyDiffusionV6XL.safetensors");
  // A checkpoint cannot go into a LoRA slot.
  f.controller->putInLoraSlot("detail", 0.5);
  EXPECT_EQ(ModelLibrary::fromJson(f.library).detailLora, library.detailLora);
  EXPECT_EQ(f.toasts.back().second, ToastTone::Warning);

  f.controller->select(f.rowOf("Soft_Anime_Detailer.safetensors"));
  f.controller->putInLoraSlot("detail", 0.55);
  f.controller->select(f.rowOf("tesvel_person_v2.safetensors"));
  f.controller->putInLoraSlot("character", 9.0);  // kept within the stored range
  library = ModelLibrary::fromJson(f.library);
  EXPECT_TRUE(library.detailLora.enabled);
  EXPECT_EQ(library.detailLora.selected, kRoot + "/loras/style/Soft_Anime_Detailer.safetensors");
  // Compared exactly: the strength passes through the library's JSON and has to come back as the
  // same number, neither rounded nor clamped.
  EXPECT_EQ(library.detailLora.strength, 0.55);
  EXPECT_TRUE(library.characterLora.enabled);
  EXPECT_EQ(library.characterLora.selected, kRoot + "/loras/characters/pony/tesvel_person_v2.safetensors");
  EXPECT_EQ(library.characterLora.strength, kStoredLoraStrengthMax);
  // The rest of the library stays as it was.
  EXPECT_EQ(library.selectedCheckpoint, kRoot + "/checkpoints/pony/ponyDiffusionV6XL.safetensors");

  // A LoRA is no checkpoint.
  f.controller->useAsCheckpoint();
  // The character LoRA is still selected, so the call above had a model to refuse and the
  // checkpoint chosen earlier has to survive it.
  EXPECT_EQ(ModelLibrary::fromJson(f.library).selectedCheckpoint, library.selectedCheckpoint);

  // Selected again, a LoRA in a slot starts from that slot's strength.
  f.controller->select(f.rowOf("Soft_Anime_Detailer.safetensors"));
  EXPECT_EQ(f.controller->state().loraStrength, 0.55);
  f.controller->select(f.rowOf("tesvel_person_v2.safetensors"));
  EXPECT_EQ(f.controller->state().loraStrength, kStoredLoraStrengthMax);
}

// Words and tags are joined to whatever the positivePrompt hook returns and written back through
// setPositivePrompt, so each call builds on the result of the one before.
TEST(ModelBrowserControllerTest, triggerWordsAndLoraTagsGoIntoThePositivePrompt) {
  BrowserFixture f;
  f.controller->start();
  ASSERT_TRUE(f.idle());
  f.controller->select(f.rowOf("tesvel_person_v2.safetensors"));
  f.controller->addTriggerWord("tesvel_person");
  f.controller->addTriggerWord("round glasses");
  f.controller->addTriggerWord("Round Glasses");  // already there
  EXPECT_EQ(f.positive, "1girl, smile, tesvel_person, round glasses");
  EXPECT_EQ(f.toasts.back().second, ToastTone::Warning);

  f.controller->insertLoraTag(0.7);
  EXPECT_EQ(f.positive, "1girl, smile, tesvel_person, round glasses, <lora:tesvel_person_v2:0.7>");
  // The LoRA's tag, named after its file without the extension, is there already, so the second
  // call changes 0.7 to 0.9 in place and adds nothing.
  f.controller->insertLoraTag(0.9);
  EXPECT_EQ(f.positive, "1girl, smile, tesvel_person, round glasses, <lora:tesvel_person_v2:0.9>");

  f.controller->revealFolder();
  EXPECT_EQ(f.revealed, std::vector<std::string>{kRoot + "/loras/characters/pony"});
}

// copyHash() on a model without a digest starts the computation and copies when it ends; with a
// digest at hand it copies at once.
TEST(ModelBrowserControllerTest, copyingAMissingHashComputesItWithProgressOnce) {
  BrowserFixture f;
  f.controller->start();
  ASSERT_TRUE(f.idle());
  f.controller->select(f.rowOf("animagineXL40.safetensors"));
  ASSERT_TRUE(f.controller->state().detail->sha256.empty());

  // Closed before the hash starts, so that the computation is held halfway and the running state,
  // the progress and the still empty clipboard can be looked at.
  f.catalog->hashGate.close();
  f.controller->copyHash();
  ASSERT_TRUE(f.controller->state().hash.running);
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().hash.progress.done > 0; }));
  EXPECT_EQ(f.controller->state().hash.progress.total, f.controller->state().detail->size);
  EXPECT_TRUE(f.copied.empty());
  f.catalog->hashGate.open();
  ASSERT_TRUE(f.idle());
  const std::string sha = f.controller->state().detail->sha256;
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
  EXPECT_EQ(sha.size(), 64u);
  EXPECT_EQ(f.copied, std::vector<std::string>{sha});
  // The row keeps it too, and a second copy reads no file.
  EXPECT_EQ(f.controller->state().rows[static_cast<std::size_t>(f.controller->state().selected)].sha256, sha);
  f.controller->copyHash();
  // Checked without waiting for idle(): the digest is known, so the copy has happened by the time
  // the call returns.
  EXPECT_EQ(f.copied.size(), 2u);
  EXPECT_EQ(f.catalog->hashReads.load(), 1);

  // Copying another model's hash while one is being computed copies
  // nothing: the running one's digest is not the other model's.
  f.catalog->hashGate.close();
  f.controller->select(f.rowOf("ponyDiffusionV6XL.safetensors"));
  // computeHash() only computes. When this run ends it must not copy either, which is why the
  // count of copies is still two after the gate opens.
  f.controller->computeHash();
  f.controller->select(f.rowOf("tesvel_person_v2.safetensors"));
  f.controller->copyHash();
  EXPECT_EQ(f.toasts.back().second, ToastTone::Warning);
  f.catalog->hashGate.open();
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.copied.size(), 2u);

  // A hash that cannot be made says why and copies nothing.
  f.catalog->setEntries({});
  // The catalogue is empty by now but no search has run since, so the controller still has the
  // row. The hash then asks for a model the catalogue no longer knows, and that is the failure
  // wanted here.
  f.controller->select(f.rowOf("sdxl_vae.safetensors"));
  f.controller->computeHash();
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.toasts.back().second, ToastTone::Danger);
  EXPECT_EQ(f.copied.size(), 2u);
}

TEST(ModelBrowserControllerTest, theScanReportsProgressAndStops) {
  BrowserFixture f;
  f.catalog->scanGate.close();
  f.controller->start();
  // The gate holds the scan after its first progress report of three files, so the checks below
  // meet a scan in the middle of its work.
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().scan.progress.filesSeen == 3; }));
  EXPECT_TRUE(f.controller->state().scan.running);
  f.controller->rescan();  // one at a time
  f.controller->stopScan();
  EXPECT_TRUE(f.controller->state().scan.stopping);
  // The scan gate is still closed here, so idle is reached because the stop request itself ends
  // the held scan.
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(f.catalog->scans.load(), 1);
  // The summary is shown in Japanese; this part of it means "stopped". Further down, "追加 1" means
  // "1 added".
  EXPECT_NE(f.controller->state().scan.summary.find("中止"), std::string::npos);

  // A scan that finds new models shows them.
  f.catalog->scanGate.open();
  f.catalog->addOnScan({modelEntry(ModelKind::Lora, kRoot + "/loras", "", "new_pose.safetensors")});
  f.controller->rescan();
  ASSERT_TRUE(f.idle());
  // Waits for the row by name, because the rows come from a search and not from the scan itself.
  ASSERT_TRUE(pumpUntil([&] { return f.rowOf("new_pose.safetensors") >= 0; }));
  EXPECT_NE(f.controller->state().scan.summary.find("追加 1"), std::string::npos);
}

// A LoRA is looked up by its full path, then by its name relative to the LoRA folder, then by file
// name alone. The last step needs exactly one LoRA of that name, since words from the wrong twin
// would be worse than none.
TEST(ModelBrowserControllerTest, triggerWordsAreFoundByPathComfyNameOrAFileNameOnlyOneLoraHas) {
  BrowserFixture f;
  std::vector<ModelEntry> entries = sampleEntries();
  entries.push_back(modelEntry(ModelKind::Lora, kRoot + "/loras", "a", "twin.safetensors", "", {"first twin"}));
  entries.push_back(modelEntry(ModelKind::Lora, kRoot + "/loras", "b", "twin.safetensors", "", {"second twin"}));
  f.catalog->setEntries(entries);
  // Connected before start(), or the signal sent during the start would be missed. One signal is
  // expected for the whole start, the scan included.
  QSignalSpy changed(f.controller.get(), &ModelBrowserController::triggerWordsChanged);
  f.controller->start();
  ASSERT_TRUE(f.idle());
  EXPECT_EQ(changed.count(), 1);
  const std::vector<std::string> hero{"tesvel_person", "round glasses"};
  EXPECT_EQ(f.controller->triggerWordsFor(kRoot + "/loras/characters/pony/tesvel_person_v2.safetensors"), hero);
  EXPECT_EQ(f.controller->triggerWordsFor("characters\\pony\\tesvel_person_v2.safetensors"), hero);
  // No entry has this folder and the case differs, so the file name alone has to find it.
  EXPECT_EQ(f.controller->triggerWordsFor("D:/elsewhere/TESVEL_PERSON_V2.safetensors"), hero);
  EXPECT_EQ(f.controller->triggerWordsFor("a/twin.safetensors"), std::vector<std::string>{"first twin"});
  EXPECT_TRUE(f.controller->triggerWordsFor("twin.safetensors").empty());  // two LoRAs have it
  EXPECT_TRUE(f.controller->triggerWordsFor("unknown.safetensors").empty());
  EXPECT_TRUE(f.controller->triggerWordsFor("").empty());
}

TEST(ModelBrowserControllerTest, withoutACatalogueNothingRunsAndTheStateSaysSo) {
  BrowserFixture f(2, /*withCatalog=*/false);
  // An empty set of names, but a present one: the check below shows that the controller takes
  // ComfyUI's names from the hook even when it has no catalogue.
  f.comfy = ModelNameOptions{};
  f.controller->start();
  ASSERT_TRUE(f.idle());
  EXPECT_FALSE(f.controller->state().available);
  EXPECT_TRUE(f.controller->state().rows.empty());
  EXPECT_TRUE(f.controller->state().comfyNames.has_value());
  f.controller->rescan();
  f.controller->copyHash();
  // Both calls return without handing the runner any work.
  EXPECT_EQ(f.tasks->activeCount(), 0);
  EXPECT_EQ(f.catalog->scans.load(), 0);
}

}  // namespace
}  // namespace varnook::frontend
