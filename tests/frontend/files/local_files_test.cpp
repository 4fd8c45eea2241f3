/*
 * Checks how an output folder is chosen, how images and texts are saved and how a path is opened,
 * all through a core client. Where the exchange itself matters, a fake client returns scripted
 * replies and keeps the arguments it was sent. The fixture's tests mostly run the real command
 * executor on a temporary folder, with a launcher that records launches.
 */
#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "core/bridge/command_executor.h"
#include "frontend/files/local_files.h"
#include "support/fake_core_client.h"
#include "support/recording_process_runner.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::FakeCoreClient;
using testing::ScriptedDialogs;
using testing::TempDir;

TEST(ChooseOutputFolder, takesTheNativeChoiceOrTheCancel) {
  FakeCoreClient core;
  ScriptedDialogs dialogs;
  core.reply("select_output_directory_native", CommandReply::text("D:\\出力"));
  const auto chosen = chooseOutputFolder(core, dialogs, "C:\\current");
  ASSERT_TRUE(chosen);
  // The second field tells which dialog gave the answer, here the core's own command.
  EXPECT_EQ(*chosen, (ChosenFolder{"D:\\出力", "native-command"}));
  EXPECT_EQ(core.calls().back().args, (Json{{"currentDirectory", "C:\\current"}}));

  // A null reply means the user cancelled: the outer result still succeeds and only the inner
  // optional is empty, so callers have to check both levels.
  core.reply("select_output_directory_native", CommandReply::null());
  const auto cancelled = chooseOutputFolder(core, dialogs, "");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_TRUE(dialogs.asked.empty());  // a cancel is an answer: no second dialog
}

TEST(ChooseOutputFolder, fallsBackToThePlatformDialogWhenTheNativeOneFails) {
  FakeCoreClient core;
  ScriptedDialogs dialogs;
  core.reply("select_output_directory_native", CommandReply::error("フォルダ選択ダイアログを開けませんでした: x"));
  // Used up in order: the first call picks a folder and the second cancels. The native error stays
  // in force for both calls, so each one reaches the platform dialog.
  dialogs.folderAnswers = {std::string("/picked"), std::nullopt};
  const auto chosen = chooseOutputFolder(core, dialogs, "/start");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (ChosenFolder{"/picked", "plugin-dialog"}));
  const auto cancelled = chooseOutputFolder(core, dialogs, "");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"生成画像の保存先フォルダを選択", "生成画像の保存先フォルダを選択"}));
  // The starting folder is handed on to the platform dialog as given, even when it is empty.
  EXPECT_EQ(dialogs.folderInitials, (std::vector<std::string>{"/start", ""}));
}

// The wrappers over the real bridge and real folders.
class LocalFilesWithCore : public ::testing::Test {
 protected:
  LocalFilesWithCore() {
    core::CommandContext ctx;
    // With the recording launcher in the context, openPath can be checked without starting a
    // program on the machine running the tests. The member is initialized before the constructor
    // body, so it is already set here.
    ctx.launcher = launcher;
    client = std::make_unique<BridgeCoreClient>(std::make_shared<core::CommandExecutor>(core::CommandBridge(ctx)));
  }
  std::shared_ptr<testing::RecordingLauncher> launcher = std::make_shared<testing::RecordingLauncher>();
  std::unique_ptr<BridgeCoreClient> client;
  TempDir dir;
};

TEST_F(LocalFilesWithCore, savesAnImageAndAnswersTheRecord) {
  const std::string folder = io::pathToUtf8(dir.path());
  const auto saved = saveOutputImage(*client, folder, ImageBytes::fromFile("image/webp", shareBytes("foo")), "run",
                                     "ab-cd", 12);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->directory, folder);
  EXPECT_TRUE(saved->fileName.starts_with("run_")) << saved->fileName;
  // The name ends with the prompt id without its hyphen ("ab-cd" becomes "abcd"), then the seed,
  // then an extension that follows the MIME type. The part after "run_" is left open.
  EXPECT_TRUE(saved->fileName.ends_with("_abcd_12.webp")) << saved->fileName;
  EXPECT_EQ(saved->fullPath, folder + "/" + saved->fileName);
  EXPECT_EQ(dir.read(saved->fileName), "foo");

  // A folder of blanks counts as not set, and the core's message comes back unchanged as the
  // error.
  const auto failed = saveOutputImage(*client, " ", ImageBytes::fromDataUrl("Zm9v"), "run", "", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "保存先フォルダが未設定です。");
}

// A stored text that is no Base64 data URL still saves, as the bare Base64
// the core reads.
TEST_F(LocalFilesWithCore, savesAKeptTextAsItCame) {
  const std::string folder = io::pathToUtf8(dir.path());
  // "Zm9v" is Base64 for "foo". It carries no MIME type, and the file is then saved as .png.
  const auto saved = saveOutputImage(*client, folder, ImageBytes::fromDataUrl("Zm9v"), "run", "id", 1);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->fileName.ends_with(".png")) << saved->fileName;
  EXPECT_EQ(dir.read(saved->fileName), "foo");
}

// The bytes reach the core shared (the same buffer, no copy), the seed as
// null when there is none.
TEST_F(LocalFilesWithCore, sendsTheBytesSharedAndAnAbsentSeedAsNull) {
  FakeCoreClient fake;
  // The reply is JSON inside a text, which saveOutputImage has to parse into the SavedImage
  // compared below.
  fake.reply("save_image_bytes_to_output_directory",
             CommandReply::text(R"({"directory":"/d","fileName":"a.jpg","fullPath":"/d/a.jpg"})"));
  const ImageBytes image = ImageBytes::fromFile("image/jpeg", shareBytes("foo"));
  const auto saved = saveOutputImage(fake, "/d", image, "p", "id", std::nullopt);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (SavedImage{"/d", "a.jpg", "/d/a.jpg"}));
  EXPECT_EQ(fake.calls()[0].args, (Json{{"directory", "/d"},
                                        {"mimeType", "image/jpeg"},
                                        {"filenamePrefix", "p"},
                                        {"promptId", "id"},
                                        {"usedSeed", nullptr}}));
  EXPECT_EQ(fake.calls()[0].bytes, image.bytes());
  // A reply that can't be parsed must come back as a failed result, not as a record with empty
  // fields.
  fake.reply("save_image_bytes_to_output_directory", CommandReply::text("not json"));
  EXPECT_FALSE(saveOutputImage(fake, "/d", image, "p", "id", std::nullopt));
}

TEST_F(LocalFilesWithCore, savesTextAndOpensPaths) {
  const std::string folder = io::pathToUtf8(dir.path());
  const auto path = saveTextFile(*client, folder, "compare_manifest", "{\"a\":1}");
  ASSERT_TRUE(path) << path.error();
  // The name is passed without an extension, and .json is added on saving.
  EXPECT_EQ(*path, folder + "/compare_manifest.json");
  EXPECT_EQ(dir.read("compare_manifest.json"), "{\"a\":1}");

  EXPECT_TRUE(openPath(*client, *path));
  // Exactly one launch is recorded for the existing file; the missing path below gives an error
  // instead.
  EXPECT_EQ(launcher->launches.size(), 1u);
  const Status missing = openPath(*client, folder + "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "指定されたパスが存在しません。");
}

}  // namespace
}  // namespace varnook::frontend
