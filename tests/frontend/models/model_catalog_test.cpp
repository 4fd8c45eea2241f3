/*
 * Checks the index of model files on real files in temporary folders, from the list of folders to
 * the stored hashes. ComfyUI's YAML file and the configuration give pairs of kind and folder, the
 * walk turns these into models with a stamp, and the scan writes them as entries into an SQLite
 * file from which search, facets and hashes are answered. A rescan compares stamps, so the tests
 * set file times themselves where a change must or must not be seen. Tests on the shared model
 * tree create the app folder before open(), which does not make it.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "base/io/file_io.h"
#include "base/json.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/models/model_catalog_scan.h"
#include "frontend/models/model_folders.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds the smallest file with a readable safetensors header: eight bytes of header length, the
// JSON header with the metadata, and 32 zero bytes in the place of tensor data.
std::string safetensors(const Json& metadata) {
  const std::string header = dumpJson(Json{{"__metadata__", metadata}});
  std::string bytes;
  // The length is written lowest byte first, as the format asks, on a machine of any byte order. A
  // header of 300 bytes gives 44, 1 and six zeros, since 300 = 1 * 256 + 44.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((header.size() >> (8 * i)) & 0xff);
  return bytes + header + std::string(32, '\0');
}

// Entries carry their paths as UTF-8 text. fs::path::string() would give the system's code page on
// Windows, so the expected values go through the same conversion.
std::string path(const fs::path& p) { return io::pathToUtf8(p); }

// Gives a file a fixed time counted from the start of 2026 in UTC. Two writes in quick succession
// may get the same time from the file system, so a test that depends on equal or different times
// sets them. from_sys is needed because the file clock may count from another epoch.
void setTime(const fs::path& file, int secondsAfter2026) {
  const auto when = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::seconds(secondsAfter2026);
  fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

// Keeps the order of the entries, so comparing the result also checks how a search sorts.
std::vector<std::string> comfyNames(const std::vector<ModelEntry>& entries) {
  std::vector<std::string> names;
  for (const ModelEntry& e : entries) names.push_back(e.comfyName);
  return names;
}

// Sorted, because the order in which the walk finds files is not part of what the tests check.
// Repeated models are kept and would show up as a difference.
std::vector<std::string> names(const std::vector<WalkedModel>& models) {
  std::vector<std::string> out;
  for (const WalkedModel& m : models) out.push_back(m.relativeFolder.empty() ? m.fileName : m.relativeFolder + "/" + m.fileName);
  std::sort(out.begin(), out.end());
  return out;
}

// Looks for a part of a note, since notes also carry paths that change from run to run. False when
// there are no notes.
bool anyNoteHas(const std::vector<std::string>& notes, const std::string& part) {
  return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

TEST(ExtraModelPaths, readsComfyUIsExampleShape) {
  // ComfyUI's extra_model_paths.yaml.example with both sections switched on.
  const std::string yaml = R"(#Rename this to extra_model_paths.yaml and ComfyUI will load it

#config for a1111 ui
a111:
    base_path: /srv/webui/

    checkpoints: models/Stable-diffusion
    configs: models/Stable-diffusion
    vae: models/VAE
    loras: |
         models/Lora
         models/LyCORIS
    upscale_models: |
                  models/ESRGAN
                  models/SwinIR
    embeddings: embeddings
    controlnet: models/ControlNet

comfyui:
     base_path: shared_models   # relative: below the file's folder
     #is_default: true
     checkpoints: models/checkpoints/
     clip: models/clip/
     diffusion_models: |
                  models/diffusion_models
                  models/unet
     loras: "/abs/loras"

other_ui:
    checkpoints: other/ckpt
)";
  // The second argument is the folder the YAML file lies in; a relative base_path, or a path in a
  // section without one, starts there.
  const ExtraModelPaths read = parseExtraModelPaths(yaml, "/opt/ComfyUI");
  // Folders come in the order of the file. For the comfyui section, the comment after base_path is
  // cut and "models/checkpoints/" loses its slash, which gives
  // /opt/ComfyUI/shared_models/models/checkpoints. The quoted absolute path ignores base_path. The
  // clip key counts as text encoders, and the keys configs and embeddings give no folder.
  const std::vector<ModelFolder> expected{
      {ModelKind::Checkpoint, "/srv/webui/models/Stable-diffusion"},
      {ModelKind::Vae, "/srv/webui/models/VAE"},
      {ModelKind::Lora, "/srv/webui/models/Lora"},
      {ModelKind::Lora, "/srv/webui/models/LyCORIS"},
      {ModelKind::Upscale, "/srv/webui/models/ESRGAN"},
      {ModelKind::Upscale, "/srv/webui/models/SwinIR"},
      {ModelKind::ControlNet, "/srv/webui/models/ControlNet"},
      {ModelKind::Checkpoint, "/opt/ComfyUI/shared_models/models/checkpoints"},
      {ModelKind::TextEncoder, "/opt/ComfyUI/shared_models/models/clip"},
      {ModelKind::Unet, "/opt/ComfyUI/shared_models/models/diffusion_models"},
      {ModelKind::Unet, "/opt/ComfyUI/shared_models/models/unet"},
      {ModelKind::Lora, "/abs/loras"},
      {ModelKind::Checkpoint, "/opt/ComfyUI/other/ckpt"},
  };
  EXPECT_EQ(read.folders, expected);
  // Keys without a model kind here are passed over silently; they are normal in this file and no
  // reason for a note.
  EXPECT_TRUE(read.notes.empty());
}

// The folders come from four places: the detected paths, the user's own folders, ComfyUI's models
// folder and its YAML file. modelCatalogFolders looks at the disk and reads the YAML;
// configuredModelFolders goes by the configuration alone.
TEST(ModelCatalogFolders, joinsDetectedLibraryComfyAndExtraFolders) {
  TempDir dir;
  const fs::path root = dir / "ComfyUI";
  fs::create_directories(root / "models/loras");
  fs::create_directories(root / "models/unet");
  dir.write("ComfyUI/extra_model_paths.yaml", "mine:\n  base_path: /data\n  loras: more_loras\n  vae: vae\n");
  Json config = defaultConfig();
  config["detected_paths"]["checkpoints"] = "/models/ckpt";
  // The slash at the end must not reach the joined paths; a doubled separator would make the same
  // folder look like another one.
  config["detected_paths"]["comfyui_root"] = path(root) + "/";
  // One string can name several folders, separated by semicolons; the blank after the separator is
  // not part of the second path.
  config["model_library"]["custom_model_folders"]["loras"] = "/mine/a; /mine/b";

  const std::vector<ModelFolder> folders = modelCatalogFolders(config);
  const auto has = [&](ModelKind kind, const std::string& p) {
    return std::find(folders.begin(), folders.end(), ModelFolder{kind, p}) != folders.end();
  };
  EXPECT_TRUE(has(ModelKind::Checkpoint, "/models/ckpt"));
  EXPECT_TRUE(has(ModelKind::Lora, "/mine/a"));
  EXPECT_TRUE(has(ModelKind::Lora, "/mine/b"));
  EXPECT_TRUE(has(ModelKind::Lora, path(root / "models/loras")));
  EXPECT_TRUE(has(ModelKind::Unet, path(root / "models/unet")));
  EXPECT_FALSE(has(ModelKind::Vae, path(root / "models/vae")));  // not there: not listed
  // Folders from the YAML file are listed without being looked for on the disk: the test has not
  // created /data. The check for existence above concerns ComfyUI's own subfolders.
  EXPECT_TRUE(has(ModelKind::Lora, "/data/more_loras"));
  EXPECT_TRUE(has(ModelKind::Vae, "/data/vae"));
  // Every (kind, folder) once.
  for (const ModelFolder& f : folders) EXPECT_EQ(std::count(folders.begin(), folders.end(), f), 1) << f.path;

  // From the configuration alone (no file read): ComfyUI's folders whether
  // they exist or not, and nothing from the YAML file.
  const std::vector<ModelFolder> configured = configuredModelFolders(config);
  const auto listed = [&](ModelKind kind, const std::string& p) {
    return std::find(configured.begin(), configured.end(), ModelFolder{kind, p}) != configured.end();
  };
  EXPECT_TRUE(listed(ModelKind::Lora, "/mine/b"));
  EXPECT_TRUE(listed(ModelKind::Vae, path(root / "models/vae")));
  EXPECT_TRUE(listed(ModelKind::ControlNet, path(root / "models/controlnet")));
  EXPECT_FALSE(listed(ModelKind::Lora, "/data/more_loras"));
}

// One tree holds the cases side by side: nested folders, an extension in capitals, files that are
// no models, a folder below the depth limit, a hidden folder and two links.
TEST(ModelWalk, nestedFoldersDepthLimitLinksAndExtensions) {
  TempDir dir;
  const fs::path loras = dir / "loras";
  // deep.pt lies four folders down, one more than the limit of 3 set below. x.bin is only two
  // down, so it is its .git folder that keeps it out.
  for (const char* file : {"top.safetensors", "style/anime/flat.safetensors", "style/Old.CKPT", "q/model.gguf",
                           "notes.txt", "top.preview.png", "a/b/c/d/deep.pt", ".git/objects/x.bin"}) {
    dir.write(std::string("loras/") + file, "x");
  }
  // A link back up (a loop) and a link to a folder outside, seen once.
  fs::create_directory_symlink(loras, loras / "style/loop");
  fs::create_directories(dir / "elsewhere");
  dir.write("elsewhere/linked.safetensors", "x");
  // A link that leads out of the tree is followed, and its model is listed under the link's name,
  // not under the folder it points to.
  fs::create_directory_symlink(dir / "elsewhere", loras / "outside");

  StopSignal stop;
  ModelWalkLimits limits;
  limits.maxDepth = 3;
  // The same folder is given twice, the second time with a slash at the end. Its models must
  // appear once; names() would show any repeat.
  const ModelWalk walk = walkModelFolders({{ModelKind::Lora, path(loras)}, {ModelKind::Lora, path(loras) + "/"}},
                                          nullptr, stop, limits);
  EXPECT_EQ(names(walk.models), (std::vector<std::string>{"outside/linked.safetensors", "q/model.gguf",
                                                          "style/Old.CKPT", "style/anime/flat.safetensors",
                                                          "top.safetensors"}));
  // The notes are in Japanese: this one says that nothing below 3 levels was read, and the next
  // that links were skipped.
  EXPECT_TRUE(anyNoteHas(walk.notes, "3 階層より下は読みませんでした")) << walk.notes.size();
  EXPECT_TRUE(anyNoteHas(walk.notes, "リンクは飛ばしました"));
  EXPECT_FALSE(walk.stopped);

  limits.maxDepth = kMaxModelFolderDepth;
  // The depth limit is back at its default, so the cut at two models comes from the file limit.
  // Its note says that there are too many files.
  limits.maxFiles = 2;
  const ModelWalk cut = walkModelFolders({{ModelKind::Lora, path(loras)}}, nullptr, stop, limits);
  EXPECT_EQ(cut.models.size(), 2u);
  EXPECT_TRUE(anyNoteHas(cut.notes, "ファイルが多すぎる"));
  EXPECT_TRUE(cut.completeRoots.empty());  // so nothing is dropped from the index
  limits.maxFiles = kMaxModelFiles;
  // With the file limit at its default again, the entry limit of 3 does the cutting. It gives the
  // same note and likewise leaves no root marked complete.
  limits.maxEntries = 3;
  const ModelWalk listedCut = walkModelFolders({{ModelKind::Lora, path(loras)}}, nullptr, stop, limits);
  EXPECT_TRUE(anyNoteHas(listedCut.notes, "ファイルが多すぎる"));
  EXPECT_TRUE(listedCut.completeRoots.empty());

  // A root spelled with "..": its models' paths and root are spelled plainly.
  const ModelWalk roundabout =
      walkModelFolders({{ModelKind::Lora, path(loras / "q/../q")}}, nullptr, stop);
  ASSERT_EQ(roundabout.models.size(), 1u);
  // Without the plain spelling, one folder reached in two ways would give two roots, and the same
  // model two paths in the index.
  EXPECT_EQ(roundabout.models[0].root, path(loras / "q"));
  EXPECT_EQ(roundabout.models[0].path, path(loras / "q/model.gguf"));

  // Comes last because the walks above share this signal and must not find it set. A walk that
  // starts with a stop already requested says that it was stopped, so its result cannot pass for a
  // full one.
  stop.requestStop();
  EXPECT_TRUE(walkModelFolders({{ModelKind::Lora, path(loras)}}, nullptr, stop).stopped);
}

TEST(ModelWalk, aFolderOfManyModelsIsStampedInPieces) {
  // More models than one lister stamps by itself: the rest are stamped
  // after the walk, each with its own size and information file.
  TempDir dir;
  // Model number i is i + 1 bytes long, so every model has a size of its own and a stamp given to
  // the wrong model is noticed.
  for (int i = 0; i < 600; ++i) dir.write("many/m" + std::to_string(i) + ".safetensors", std::string(i + 1, 'x'));
  dir.write("many/m599.civitai.info", "{}");
  dir.write("many/m599.png", "png");
  StopSignal stop;
  const ModelWalk walk = walkModelFolders({{ModelKind::Lora, path(dir / "many")}}, nullptr, stop);
  ASSERT_EQ(walk.models.size(), 600u);
  for (const WalkedModel& m : walk.models) {
    // stoi reads the digits after the "m" and stops at the dot: m41.safetensors gives 41, and the
    // file must be 42 bytes long.
    EXPECT_EQ(m.stamp.size, std::stoi(m.fileName.substr(1)) + 1) << m.fileName;
  }
  const auto last = std::find_if(walk.models.begin(), walk.models.end(),
                                 [](const WalkedModel& m) { return m.fileName == "m599.safetensors"; });
  ASSERT_NE(last, walk.models.end());
  // rfind from position 0 tests for a prefix. The picture stands in the stamp by name alone, the
  // information file with its name and its size of 2 bytes; what follows is not compared.
  EXPECT_EQ(last->stamp.sidecars.rfind("m599.png:|m599.civitai.info:2:", 0), 0u) << last->stamp.sidecars;
}

// Builds a small tree of three LoRAs and two checkpoints. neon and Akiko have an information file
// and a preview, flat.pt has nothing beside it, animagineXL has a header with empty metadata and
// broken has an unusable one. The counts in the tests below go back to these five.
class ModelCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tag counts are a JSON text inside a JSON string, because safetensors metadata holds
    // nothing but strings; they have to be parsed a second time.
    dir_.write("models/loras/sdxl/neon.safetensors",
               safetensors({{"ss_base_model_version", "sdxl_base_v1-0"},
                            {"ss_tag_frequency", R"({"1_neon": {"neon lights": 9, "1girl": 4}})"}}));
    // Both trigger words sit in one string, as such files often have them, so the reader must
    // split at the comma.
    dir_.write("models/loras/sdxl/neon.civitai.info",
               R"({"id": 2, "modelId": 1, "name": "v1", "baseModel": "SDXL 1.0", "trainedWords": ["glowing, neon"],
                   "model": {"name": "Neon Nights"}, "description": "<p>city</p>"})");
    dir_.write("models/loras/sdxl/neon.preview.png", "png");
    dir_.write("models/loras/pony/chars/Akiko.safetensors", safetensors({{"ss_base_model_version", "pony"}}));
    dir_.write("models/loras/pony/chars/Akiko.json", R"({"sd version": "Pony", "activation text": "akiko, red hair"})");
    dir_.write("models/loras/pony/chars/Akiko.webp", "webp");
    dir_.write("models/loras/flat.pt", "pt");
    dir_.write("models/checkpoints/animagineXL.safetensors", safetensors(Json::object()));
    // Read lowest byte first, the length claims 2^63 - 1 bytes of header in a file of 10. It must
    // be checked against the file before anything is allocated or read by it.
    dir_.write("models/checkpoints/broken.safetensors", std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "{}");
    // The order matters to the tests: one takes the first finished folder to be the LoRA folder,
    // and another removes the checkpoints with pop_back().
    folders_ = {{ModelKind::Lora, path(dir_ / "models/loras")}, {ModelKind::Checkpoint, path(dir_ / "models/checkpoints")}};
  }

  // Each call opens a catalogue of its own on the same file, which lets a test check what was
  // written and not merely held in memory. EXPECT stands here because ASSERT works only in
  // functions that return void.
  std::unique_ptr<ModelCatalogFile> open() {
    auto opened = ModelCatalogFile::open(dir_ / "app/models.sqlite3");
    EXPECT_TRUE(opened.ok()) << opened.error();
    return std::move(opened).value();
  }

  // Scans the fixture's folders as they are at the time of the call, with a fresh signal that
  // nobody sets. Progress is collected only when the caller passes a list.
  ModelScanReport scan(ModelCatalog& catalog, std::vector<ModelScanProgress>* seen = nullptr) {
    StopSignal stop;
    return catalog.scan(folders_, [&](const ModelScanProgress& p) { if (seen) seen->push_back(p); }, stop);
  }

  TempDir dir_;
  std::vector<ModelFolder> folders_;
};

TEST_F(ModelCatalogTest, scanReadsSidecarsAndHeadersIntoEntries) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  std::vector<ModelScanProgress> progress;
  const ModelScanReport report = scan(*catalog, &progress);
  EXPECT_EQ(report.total, 5);
  // The model with the broken header is added too: it is listed by its file, and the unreadable
  // header becomes a note.
  EXPECT_EQ(report.added, 5);
  EXPECT_FALSE(report.stopped);
  EXPECT_TRUE(anyNoteHas(report.notes, "broken.safetensors: safetensors のヘッダーの長さ"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().filesRead, 5);
  EXPECT_EQ(progress.back().foldersDone, 2);

  const auto neon = catalog->entry(path(dir_ / "models/loras/sdxl/neon.safetensors"));
  ASSERT_TRUE(neon);
  EXPECT_EQ(neon->kind, ModelKind::Lora);
  // The name is the path below the folder of its kind, written with forward slashes, which is how
  // ComfyUI refers to a model in a subfolder.
  EXPECT_EQ(neon->comfyName, "sdxl/neon.safetensors");
  EXPECT_EQ(neon->relativeFolder, "sdxl");
  EXPECT_EQ(neon->root, path(dir_ / "models/loras"));
  EXPECT_EQ(neon->previewPath, path(dir_ / "models/loras/sdxl/neon.preview.png"));
  EXPECT_EQ(neon->modelName, "Neon Nights");
  EXPECT_EQ(neon->baseModel, "SDXL 1.0");
  EXPECT_EQ(neon->triggerWords, (std::vector<std::string>{"glowing", "neon"}));
  // Put together from the information file: modelId 1 is the model and id 2 the version.
  EXPECT_EQ(neon->sourceUrl, "https://civitai.com/models/1?modelVersionId=2");
  // What the file was trained on comes from its own header, while baseModel above comes from the
  // information file; the two are kept apart.
  EXPECT_EQ(neon->trainingBaseModel, "sdxl_base_v1-0");
  // Ordered by count, 9 before 4; the "1_neon" group the tags were counted under is dropped.
  EXPECT_EQ(neon->topTags, (std::vector<ModelTag>{{"neon lights", 9}, {"1girl", 4}}));
  EXPECT_EQ(neon->family, "sdxl");
  EXPECT_GT(neon->size, 0);

  const auto akiko = catalog->entry(path(dir_ / "models/loras/pony/chars/Akiko.safetensors"));
  ASSERT_TRUE(akiko);
  EXPECT_EQ(akiko->comfyName, "pony/chars/Akiko.safetensors");
  EXPECT_EQ(akiko->previewPath, path(dir_ / "models/loras/pony/chars/Akiko.webp"));
  // The "activation text" of this other kind of information file is split at the comma like
  // trainedWords above.
  EXPECT_EQ(akiko->triggerWords, (std::vector<std::string>{"akiko", "red hair"}));
  EXPECT_EQ(akiko->family, "pony");

  // Kept between runs: a new catalogue on the same file has the same entries.
  auto again = open();
  EXPECT_EQ(again->size(), 5u);
  // Compares the whole entry, so a field that is not written to the file, or not read back, fails
  // here.
  EXPECT_EQ(again->entry(neon->path), neon);
}

TEST_F(ModelCatalogTest, rescanReadsOnlyWhatChangedAndDropsWhatIsGone) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  scan(*catalog);
  ModelScanReport report = scan(*catalog);
  EXPECT_EQ(report.unchanged, 5);
  // The sum is zero only if each count is, as none of them goes below zero.
  EXPECT_EQ(report.added + report.changed + report.removed, 0);

  // A changed sidecar is read again (the model itself is untouched)...
  const fs::path info = dir_ / "models/loras/sdxl/neon.civitai.info";
  dir_.write("models/loras/sdxl/neon.civitai.info", R"({"modelId": 1, "model": {"name": "Neon Days"}, "trainedWords": []})");
  // The set time makes the change visible in the stamp whatever the file system's time resolution
  // is; the same goes for the checkpoint below.
  setTime(info, 100);
  // ...as is a preview that appears, and a model that changed.
  dir_.write("models/loras/flat.png", "png");
  dir_.write("models/checkpoints/animagineXL.safetensors", safetensors({{"ss_resolution", "[1024, 1024]"}}));
  setTime(dir_ / "models/checkpoints/animagineXL.safetensors", 200);
  fs::remove(dir_ / "models/checkpoints/broken.safetensors");
  dir_.write("models/checkpoints/new/fresh.ckpt", "ckpt");

  report = scan(*catalog);
  // The three are neon by its information file, flat.pt by its new preview and animagineXL by its
  // own content. fresh.ckpt is added, broken is removed, and Akiko is the one left unchanged.
  EXPECT_EQ(report.changed, 3);
  EXPECT_EQ(report.added, 1);
  EXPECT_EQ(report.removed, 1);
  EXPECT_EQ(report.unchanged, 1);
  EXPECT_EQ(catalog->entry(path(dir_ / "models/loras/sdxl/neon.safetensors"))->modelName, "Neon Days");
  EXPECT_EQ(catalog->entry(path(dir_ / "models/loras/flat.pt"))->previewPath, path(dir_ / "models/loras/flat.png"));
  // The header has "[1024, 1024]"; the entry keeps it without brackets and blank.
  EXPECT_EQ(catalog->entry(path(dir_ / "models/checkpoints/animagineXL.safetensors"))->resolution, "1024,1024");
  EXPECT_FALSE(catalog->entry(path(dir_ / "models/checkpoints/broken.safetensors")));
  EXPECT_EQ(catalog->entry(path(dir_ / "models/checkpoints/new/fresh.ckpt"))->comfyName, "new/fresh.ckpt");

  // A folder that is not there (a share offline) keeps its models; a folder
  // no longer scanned loses them.
  fs::rename(dir_ / "models/checkpoints", dir_ / "models/away");
  report = scan(*catalog);
  EXPECT_EQ(report.removed, 0);
  // The three LoRAs, and animagineXL and fresh.ckpt from the folder that is away.
  EXPECT_EQ(report.total, 5);
  // The difference lies in the list of folders: one that is still listed but missing keeps its
  // models, and one taken off the list loses them, even though the files are out of reach in both
  // cases.
  folders_.pop_back();
  report = scan(*catalog);
  EXPECT_EQ(report.removed, 2);
  EXPECT_EQ(catalog->size(), 3u);
}

TEST_F(ModelCatalogTest, filesVanishingMidScanAndStopLeaveAUsableCatalogue) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  StopSignal stop;
  // The LoRA folder's walk is done when its progress comes; a model deleted
  // then is gone when the readers get to it.
  const ModelScanReport report = catalog->scan(
      folders_,
      [&](const ModelScanProgress& p) {
        // Progress may report one finished folder several times; fs::remove on a file that is
        // already gone returns false and does not throw.
        if (p.foldersDone == 1) fs::remove(dir_ / "models/loras/flat.pt");
      },
      stop);
  EXPECT_EQ(report.total, 4);
  EXPECT_FALSE(catalog->entry(path(dir_ / "models/loras/flat.pt")));

  StopSignal stopped;
  stopped.requestStop();
  const ModelScanReport cut = catalog->scan(folders_, nullptr, stopped);
  EXPECT_TRUE(cut.stopped);
  // A stopped scan has not seen every file, so a model it did not meet is no proof of a deleted
  // one. Dropping those would empty the index at each early stop.
  EXPECT_EQ(cut.removed, 0);
  EXPECT_EQ(catalog->size(), 4u);
}

// The words of a query must all match, but each may do so in a different field. Filters narrow the
// result further.
TEST_F(ModelCatalogTest, searchAndFilters) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  scan(*catalog);
  struct Case {
    const char* label;
    ModelQuery query;
    std::vector<std::string> expected;  // comfy names, in name order
  };
  const auto q = [](std::string text) {
    ModelQuery query;
    query.text = std::move(text);
    return query;
  };
  // Takes the query by value, so each case changes a copy and none affects the next.
  const auto with = [&](ModelQuery query, auto change) {
    change(query);
    return query;
  };
  // The order goes by the model's name without regard to case or folder: Akiko, animagineXL,
  // broken, flat, neon. Sorting by the ComfyUI name would put animagineXL before pony/chars/Akiko.
  const Case cases[] = {
      {"everything, by name", q(""),
       {"pony/chars/Akiko.safetensors", "animagineXL.safetensors", "broken.safetensors", "flat.pt",
        "sdxl/neon.safetensors"}},
      {"a trigger word, any case", q("RED hair"), {"pony/chars/Akiko.safetensors"}},
      {"a training tag", q("lights"), {"sdxl/neon.safetensors"}},
      {"the model name and a folder word", q("nights sdxl"), {"sdxl/neon.safetensors"}},
      {"words that do not meet", q("neon akiko"), {}},
      {"the ideographic space splits words", q("neon\u3000glowing"), {"sdxl/neon.safetensors"}},
      {"kind", with(q(""), [](ModelQuery& m) { m.kind = ModelKind::Checkpoint; }),
       {"animagineXL.safetensors", "broken.safetensors"}},
      {"base model, exact", with(q(""), [](ModelQuery& m) { m.baseModel = "Pony"; }), {"pony/chars/Akiko.safetensors"}},
      {"folder prefix at a folder boundary", with(q(""), [](ModelQuery& m) { m.folder = "pony"; }),
       {"pony/chars/Akiko.safetensors"}},
      {"folder prefix inside a name", with(q(""), [](ModelQuery& m) { m.folder = "pon"; }), {}},
      {"with a preview", with(q(""), [](ModelQuery& m) { m.hasPreview = true; }),
       {"pony/chars/Akiko.safetensors", "sdxl/neon.safetensors"}},
      {"without a preview, a LoRA", with(q(""), [](ModelQuery& m) {
         // hasPreview has three states: left unset it lets every model through, and false asks for
         // those without a picture. Of the three LoRAs only flat.pt has none.
         m.hasPreview = false;
         m.kind = ModelKind::Lora;
       }),
       {"flat.pt"}},
      {"family", with(q(""), [](ModelQuery& m) { m.family = "pony"; }), {"pony/chars/Akiko.safetensors"}},
      {"limit", with(q(""), [](ModelQuery& m) { m.limit = 2; }),
       {"pony/chars/Akiko.safetensors", "animagineXL.safetensors"}},
  };
  for (const Case& c : cases) EXPECT_EQ(comfyNames(catalog->search(c.query)), c.expected) << c.label;

  // Models without a base model are not counted under an empty value, and equal counts come in
  // name order. The folders below work the same way: models directly in the root give no value,
  // and pony/chars is counted as a whole.
  EXPECT_EQ(catalog->baseModels(), (std::vector<ModelFacet>{{"Pony", 1}, {"SDXL 1.0", 1}}));
  EXPECT_EQ(catalog->folders(), (std::vector<ModelFacet>{{"pony/chars", 1}, {"sdxl", 1}}));
}

TEST_F(ModelCatalogTest, hashIsCachedByPathSizeAndTime) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  scan(*catalog);
  const fs::path file = dir_ / "models/loras/flat.pt";
  // The time is set and scanned before the first hash, so that the same time can be put back later
  // and the file then looks untouched.
  setTime(file, 50);
  scan(*catalog);
  const std::string p = path(file);
  const std::string expected =
      QCryptographicHash::hash(QByteArray("pt"), QCryptographicHash::Sha256).toHex().toStdString();
  StopSignal stop;
  std::vector<ModelHashProgress> progress;
  auto hashed = catalog->hash(p, [&](const ModelHashProgress& h) { progress.push_back(h); }, stop);
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  EXPECT_EQ(*hashed, expected);
  ASSERT_FALSE(progress.empty());
  // The file holds the two bytes "pt", so the last report has to stand at 2.
  EXPECT_EQ(progress.back().done, 2);
  EXPECT_EQ(catalog->entry(p)->sha256, expected);
  EXPECT_EQ(catalog->entry(p)->shortHash(), expected.substr(0, 10));

  // Other bytes of the same size and time: the cached hash answers, so the
  // file was not read again; kept in the file too.
  dir_.write("models/loras/flat.pt", "PT");
  setTime(file, 50);
  EXPECT_EQ(*catalog->hash(p, nullptr, stop), expected);
  // A newly opened catalogue has nothing in memory, so the old digest can come only from the file.
  EXPECT_EQ(*open()->hash(p, nullptr, stop), expected);
  // Size and time are what they were, so the rescan sees no change and keeps the digest, although
  // the bytes differ.
  EXPECT_EQ(scan(*catalog).unchanged, 5);
  EXPECT_EQ(catalog->entry(p)->sha256, expected);

  // A new time: computed again, and a rescan drops the old hash.
  setTime(file, 60);
  const std::string upper =
      QCryptographicHash::hash(QByteArray("PT"), QCryptographicHash::Sha256).toHex().toStdString();
  scan(*catalog);
  // The digest belongs to a stamp the file no longer has. The entry shows none until the next
  // hash() computes it.
  EXPECT_EQ(catalog->entry(p)->sha256, "");
  EXPECT_EQ(*catalog->hash(p, nullptr, stop), upper);

  // A file that goes while it is read: the hash is not given, nor kept.
  setTime(file, 70);
  // Time 70 is not the time the digest was kept for, so the file has to be read, and the progress
  // callback gets its chance to delete it during the reading.
  auto vanished = catalog->hash(p, [&](const ModelHashProgress&) { fs::remove(file); }, stop);
  ASSERT_FALSE(vanished.ok());
  // The message says that the file disappeared, while a file already missing at the start, as
  // below, is reported as not found.
  EXPECT_NE(vanished.error().find("なくなりました"), std::string::npos) << vanished.error();
  EXPECT_EQ(catalog->entry(p)->sha256, upper);  // the one kept for the earlier time stays as it was

  auto gone = catalog->hash(p, nullptr, stop);
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("見つかりません"), std::string::npos) << gone.error();

  StopSignal stopped;
  stopped.requestStop();
  auto cut = catalog->hash(path(dir_ / "models/loras/sdxl/neon.safetensors"), nullptr, stopped);
  ASSERT_FALSE(cut.ok());
  // Stopping leaves no digest behind, since one made from a part of the file would look like any
  // other.
  EXPECT_EQ(catalog->entry(path(dir_ / "models/loras/sdxl/neon.safetensors"))->sha256, "");
}

// Five models are in the index. flat.pt has its hash beforehand and is left out, so four remain to
// be done, and one of those has been deleted from the disk without a rescan.
TEST_F(ModelCatalogTest, hashingWhatHasNoHashReportsProgressAndFailures) {
  fs::create_directories(dir_ / "app");
  auto catalog = open();
  scan(*catalog);
  StopSignal stop;
  ASSERT_TRUE(catalog->hash(path(dir_ / "models/loras/flat.pt"), nullptr, stop).ok());
  fs::remove(dir_ / "models/checkpoints/broken.safetensors");
  std::vector<ModelHashAllProgress> progress;
  const ModelHashAllReport report =
      hashUnhashedModels(*catalog, [&](const ModelHashAllProgress& p) { progress.push_back(p); }, stop);
  EXPECT_EQ(report.hashed, 3);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("broken.safetensors"), std::string::npos);
  ASSERT_FALSE(progress.empty());
  // The failed file counts as done, for files as well as for bytes; otherwise the progress would
  // stop short of its total.
  EXPECT_EQ(progress.back().filesDone, 4);
  EXPECT_EQ(progress.back().filesTotal, 4);
  EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);
  for (const ModelEntry& e : catalog->search(ModelQuery{})) {
    // Two truth values are compared: the digest is missing for the deleted model and for no other.
    // Its entry is still in the index because no scan has run since.
    EXPECT_EQ(e.sha256.empty(), e.fileName == "broken.safetensors") << e.fileName;
  }
}

TEST(ModelCatalogFileOpen, openedWhenUsedTouchesNoFileUntilTheFirstCall) {
  TempDir dir;
  dir.write("loras/a.safetensors", "x");
  const fs::path file = dir / "app/models.sqlite3";
  fs::create_directories(dir / "app");
  const auto catalog = openModelCatalogWhenUsed(file);
  // Making the catalogue object must not touch the disk; the first call that needs the index opens
  // it.
  EXPECT_FALSE(fs::exists(file));
  StopSignal stop;
  EXPECT_EQ(catalog->scan({{ModelKind::Lora, path(dir / "loras")}}, nullptr, stop).added, 1);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(catalog->search(ModelQuery{}).size(), 1u);

  // A file that cannot be made: every call says why.
  const auto nowhere = openModelCatalogWhenUsed(dir / "no/such/folder/models.sqlite3");
  // Here too, making the object reports nothing, and the failure shows at each call in the way its
  // result allows: a note in the scan's report, an error from hash() and an empty list from
  // search().
  const ModelScanReport report = nowhere->scan({{ModelKind::Lora, path(dir / "loras")}}, nullptr, stop);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_NE(report.notes[0].find("モデルの索引を開けませんでした"), std::string::npos) << report.notes[0];
  EXPECT_FALSE(nowhere->hash(path(dir / "loras/a.safetensors"), nullptr, stop).ok());
  EXPECT_TRUE(nowhere->search(ModelQuery{}).empty());
}

// A damaged index must not keep the program from working. It is moved aside under a new name, and
// an empty one takes its place that the next scan can fill.
TEST(ModelCatalogFileOpen, aDamagedFileIsKeptAsideAndRebuilt) {
  TempDir dir;
  // 4096 times "x" lacks the header every SQLite file begins with, so it cannot be opened as a
  // database.
  const fs::path file = dir.write("models.sqlite3", std::string(4096, 'x'));
  std::string kept;
  auto opened = openModelCatalog(file, &kept);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE((*opened)->search(ModelQuery{}).empty());
  EXPECT_NE(kept.find("models.sqlite3.damaged-"), std::string::npos);
  // The name comes back as UTF-8 text and has to be turned into a path before the file system is
  // asked.
  EXPECT_TRUE(fs::exists(io::pathFromUtf8(kept)));
}

}  // namespace
}  // namespace varnook::frontend
