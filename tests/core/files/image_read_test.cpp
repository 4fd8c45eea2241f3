/*
 * Checks how an image path is turned into a record with a data URL, running each test once for
 * each of two commands that must behave alike. The fixture writes small files into a temporary
 * directory and sends their paths under the command name given as the test parameter. The refusal
 * tests tell three failures apart: not a usable file, a wrong extension, and a file that cannot be
 * read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/io/file_io.h"
#include "support/recording_bridge.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::RecordingBridge;
using testing::TempDir;

class ImageRead : public ::testing::TestWithParam<const char*> {
 protected:
  // GetParam() is the command name, so a test body never names the command it runs.
  CommandReply read(const std::string& path) { return core.run(GetParam(), Json{{"path", path}}); }
  TempDir dir;
  RecordingBridge core;
};

TEST_P(ImageRead, readsTrimmedPathWithUpperCaseExtension) {
  const fs::path file = dir.write("my image.PNG", "foobar");
  const std::string path = io::pathToUtf8(file);
  // The outer white space, including an ideographic space, is dropped, while the space inside the
  // name stays. The record must hold the trimmed path.
  const CommandReply reply = read(" \t" + path + "\u3000\n");
  ASSERT_TRUE(reply.isText()) << reply.value();
  const Json record = parseJsonOrDiscarded(reply.value());
  EXPECT_EQ(record, (Json{{"name", "my image.PNG"},
                          {"size", 6},
                          {"mime_type", "image/png"},
                          {"path", path},
                          {"data_url", "data:image/png;base64,Zm9vYmFy"}}));
  EXPECT_EQ(record.begin().key(), "name");  // member order is part of the record
}

TEST_P(ImageRead, mapsEachAcceptedExtension) {
  // The files are empty, so the type can come only from the extension. In x.y.png the last dot
  // decides.
  const std::pair<const char*, const char*> cases[] = {
      {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.webp", "image/webp"}, {"x.y.png", "image/png"}};
  for (const auto& [name, mime] : cases) {
    const CommandReply reply = read(io::pathToUtf8(dir.write(name, "")));
    ASSERT_TRUE(reply.isText()) << name;
    EXPECT_EQ(parseJsonOrDiscarded(reply.value())["mime_type"], mime) << name;
  }
}

TEST_P(ImageRead, refusesOtherExtensions) {
  // A leading dot starts a name, not an extension, so ".png" is refused. In a.png.txt the last
  // part counts.
  for (const char* name : {"a.gif", "noextension", ".png", "a.png.txt", "trailing."}) {
    const CommandReply reply = read(io::pathToUtf8(dir.write(name, "data")));
    ASSERT_TRUE(reply.isError()) << name;
    EXPECT_EQ(reply.errorMessage(), "対応形式は png / jpg / jpeg / webp です。") << name;
  }
}

TEST_P(ImageRead, refusesFoldersAndMissingFiles) {
  // folder.png has an accepted extension, so it must fail for being a folder. The empty path has
  // no extension yet gets the same message, so the file check comes before the extension check.
  fs::create_directories(dir / "folder.png");
  for (const std::string& path :
       {io::pathToUtf8(dir / "folder.png"), io::pathToUtf8(dir / "missing.png"), std::string()}) {
    const CommandReply reply = read(path);
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorMessage(), "ドロップされたファイルを確認できませんでした: " + path);
  }
}

TEST_P(ImageRead, reportsTheSystemErrorWhenTheFileCannotBeRead) {
  // /proc/self/mem is a regular file that fails every read from offset 0.
  if (!fs::is_regular_file("/proc/self/mem")) GTEST_SKIP() << "needs /proc";
  // The link supplies a .png name while the target still passes as a regular file, so both earlier
  // checks succeed and the read itself fails with EIO.
  fs::create_symlink("/proc/self/mem", dir / "memory.png");
  const CommandReply reply = read(io::pathToUtf8(dir / "memory.png"));
  ASSERT_TRUE(reply.isError());
  EXPECT_EQ(reply.errorMessage(), "ドロップ画像を読み込めませんでした: " + io::describeErrno(EIO));
}

// Another command that should behave the same can be added to this list and gets every test above.
INSTANTIATE_TEST_SUITE_P(BothCommands, ImageRead,
                         ::testing::Values("read_image_file_as_data_url", "read_dropped_image"));

}  // namespace
}  // namespace varnook::core
