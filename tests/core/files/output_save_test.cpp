/*
 * Runs the image and text save commands against temporary folders and checks both sides of the
 * result: the reply that comes back and the files left on disk. The fixture pins the clock and the
 * local time zone, so a saved image's name can be written out in full as prefix, local date and
 * time, id and optional seed. A successful image save answers JSON text holding the folder, file
 * name and full path, while a text save answers the bare path. The last test calls the time stamp
 * function directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "core/files/output_names.h"
#include "base/io/file_io.h"
#include "support/recording_bridge.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::RecordingBridge;
using testing::ScopedEnv;
using testing::TempDir;

// 2027-01-15 08:00:00 UTC, which is 17:00:00 in a zone nine hours east.
constexpr std::chrono::seconds kMoment{1'800'000'000};

// Sets the local time zone for a test; the C library reads TZ again only
// when tzset() is called.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // The variable has to be in place before tzset(), which reads it at that moment.
    env_.emplace("TZ", tz);
    tzset();
  }
  ~LocalZone() {
    // Ends the override before tzset() runs. Members are destroyed after the destructor body, so
    // without this reset the C library would read the test's TZ again and keep it for later tests.
    env_.reset();
    tzset();
  }

 private:
  // Optional so that the destructor can end the override early, at a chosen point.
  std::optional<ScopedEnv> env_;
};

// Members are built in declaration order and destroyed in reverse, so the zone is set before the
// folder and the bridge exist and outlasts them both.
class OutputSave : public ::testing::Test {
 protected:
  OutputSave() {
    // Replaces the clock that the name's time stamp is taken from; with the real one the expected
    // names would change every second.
    core.context().now = [] { return std::chrono::system_clock::time_point(kMoment); };
  }

  // With the defaults the name ends in "noid" and has no seed part, for example
  // img_20270115_170000_noid.png.
  CommandReply saveImage(const std::string& directory, const std::string& dataUrl, const std::string& prefix = "img",
                         const std::string& promptId = "", Json seed = nullptr) {
    return core.run("save_image_to_output_directory", Json{{"directory", directory},
                                                            {"dataUrl", dataUrl},
                                                            {"filenamePrefix", prefix},
                                                            {"promptId", promptId},
                                                            {"usedSeed", seed}});
  }
  Json savedRecord(const CommandReply& reply) {
    // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return void.
    EXPECT_TRUE(reply.isText()) << reply.value();
    return parseJsonOrDiscarded(reply.value());
  }
  std::string folder() const { return io::pathToUtf8(dir.path()); }

  // POSIX zone strings count hours west of UTC as positive, so "JST-9" lies nine hours east: 08:00
  // UTC becomes 17:00.
  LocalZone zone{"JST-9"};
  TempDir dir;
  RecordingBridge core;
};

TEST_F(OutputSave, namesTheFileFromPrefixLocalTimeIdAndSeed) {
  struct Case {
    const char* promptId;
    Json seed;
    const char* fileName;
  };
  // The id loses its dashes, blanks and non-ASCII characters and is cut to eight: ab-12-cd-34-ef
  // becomes ab12cd34ef, then ab12cd34. An id with nothing left becomes "noid". A null seed adds no
  // part, and a negative one keeps its sign.
  const Case cases[] = {
      {"ab-12-cd-34-ef", nullptr, "img_20270115_170000_ab12cd34.png"},
      {"", 42, "img_20270115_170000_noid_42.png"},
      {"  --  ", -7, "img_20270115_170000_noid_-7.png"},
      {"日本x-y", nullptr, "img_20270115_170000_xy.png"},
  };
  for (const Case& c : cases) {
    TempDir target;
    const Json record = savedRecord(saveImage(io::pathToUtf8(target.path()), "Zm9v", "img", c.promptId, c.seed));
    EXPECT_EQ(record["fileName"], c.fileName) << c.promptId;
  }
}

TEST_F(OutputSave, answersTheRecordAndWritesTheDecodedBytes) {
  // The blanks around the folder are trimmed: the record below holds the path without them.
  const CommandReply reply = saveImage("  " + folder() + " ", "data:image/png;base64,Zm9vYmFy");
  const Json record = savedRecord(reply);
  const std::string name = "img_20270115_170000_noid.png";
  EXPECT_EQ(record, (Json{{"directory", folder()}, {"fileName", name}, {"fullPath", folder() + "/" + name}}));
  EXPECT_EQ(dir.read(name), "foobar");
}

TEST_F(OutputSave, takesTheExtensionFromTheDataUrlHeader) {
  // Data without a header, and types other than the known ones, fall back to png. The match is
  // case-sensitive, so IMAGE/JPEG falls back too. A header lacking ";base64" still names the type,
  // and its payload is still decoded as Base64.
  const std::pair<const char*, const char*> cases[] = {{"Zm9v", "png"},
                                                       {"data:image/webp;base64,Zm9v", "webp"},
                                                       {"data:image/jpeg;base64,Zm9v", "jpg"},
                                                       {"data:image/gif;base64,Zm9v", "png"},
                                                       {"data:IMAGE/JPEG;base64,Zm9v", "png"},
                                                       {"data:image/jpeg,Zm9v", "jpg"}};
  for (const auto& [dataUrl, extension] : cases) {
    // A fresh folder per case, since several cases yield the same png name and a second save in
    // one folder would get a "_1" suffix.
    TempDir target;
    const Json record = savedRecord(saveImage(io::pathToUtf8(target.path()), dataUrl));
    EXPECT_EQ(record["fileName"], std::string("img_20270115_170000_noid.") + extension) << dataUrl;
    EXPECT_EQ(target.read(record["fileName"].get<std::string>()), "foo");
  }
}

// The bytes handed beside the arguments are written as they are; the
// extension follows the media type by the same rule as a data URL's header.
TEST_F(OutputSave, writesBytesHandedBesideTheArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}, {"image/gif", "png"}, {"", "png"}};
  for (const auto& [type, extension] : cases) {
    TempDir target;
    // Goes to dispatch directly because the bytes travel as a separate argument beside the JSON.
    // The explicit length of 8 keeps the NUL inside the sample; a plain C string would end after
    // "PNG".
    const CommandReply reply = core.bridge.dispatch("save_image_bytes_to_output_directory",
                                                    Json{{"directory", io::pathToUtf8(target.path())},
                                                         {"mimeType", type},
                                                         {"filenamePrefix", "img"},
                                                         {"promptId", "ab-12"},
                                                         {"usedSeed", 3}},
                                                    shareBytes(std::string("\x89PNG\0raw", 8)));
    const Json record = savedRecord(reply);
    EXPECT_EQ(record["fileName"], std::string("img_20270115_170000_ab12_3.") + extension) << type;
    EXPECT_EQ(target.read(record["fileName"].get<std::string>()), std::string("\x89PNG\0raw", 8));
  }
  // The same command without bytes is refused before anything is written. The loop above used its
  // own folders, so this one must still be empty.
  const CommandReply none = core.run("save_image_bytes_to_output_directory", Json{{"directory", folder()},
                                                                                  {"mimeType", "image/png"},
                                                                                  {"filenamePrefix", "img"},
                                                                                  {"promptId", ""},
                                                                                  {"usedSeed", nullptr}});
  EXPECT_EQ(none, CommandReply::error("保存する画像データがありません。"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(OutputSave, neverReusesANameThatIsTaken) {
  const std::string base = "img_20270115_170000_noid";
  EXPECT_EQ(savedRecord(saveImage(folder(), "Zm9v"))["fileName"], base + ".png");
  EXPECT_EQ(savedRecord(saveImage(folder(), "YmFy"))["fileName"], base + "_1.png");
  fs::create_directories(dir / (base + "_2.png"));                      // a folder takes a name
  // fs::exists follows links and reports false for a dangling one, so a check built on it alone
  // would take this name as free.
  fs::create_symlink(dir / "elsewhere" / "x.png", dir / (base + "_3.png"));  // so does a dangling link
  EXPECT_EQ(savedRecord(saveImage(folder(), "YmF6"))["fileName"], base + "_4.png");
  EXPECT_EQ(dir.read(base + ".png"), "foo");
  EXPECT_EQ(dir.read(base + "_1.png"), "bar");
  // Writing through the link would have needed this folder, so its absence shows the save did not
  // follow the link.
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST_F(OutputSave, cleansThePrefix) {
  const std::string long100(100, 'a');
  // A prefix with nothing usable left becomes "Varnook". The limit of 80 applies to the joined
  // name before the extension: 100 letters push the time and id out entirely. Leading dots and
  // separators are dropped, and inner separators and colons become underscores.
  const std::pair<std::string, std::string> cases[] = {
      {" . . ", "Varnook_20270115_170000_noid.png"},
      {long100, std::string(80, 'a') + ".png"},
      {"../../etc/x", "etc_x_20270115_170000_noid.png"},
      {"a\\b:c", "a_b_c_20270115_170000_noid.png"},
  };
  for (const auto& [prefix, fileName] : cases) {
    TempDir target;
    const Json record = savedRecord(saveImage(io::pathToUtf8(target.path()), "Zm9v", prefix));
    EXPECT_EQ(record["fileName"], fileName) << prefix;
    EXPECT_TRUE(fs::is_regular_file(target / fileName)) << prefix;
  }
}

TEST_F(OutputSave, createsMissingFolders) {
  const std::string nested = io::pathToUtf8(dir / "a" / "b");
  // The record is not needed; the call is made for its check that the reply is not an error.
  savedRecord(saveImage(nested, "Zm9v"));
  EXPECT_TRUE(fs::is_regular_file(dir / "a" / "b" / "img_20270115_170000_noid.png"));
}

TEST_F(OutputSave, reportsEachFailureAndWritesNothing) {
  // This file serves as a target that is not a folder, and as the one entry that may remain at the
  // end.
  const std::string file = io::pathToUtf8(dir.write("plain.txt", "x"));
  struct Case {
    std::string directory, dataUrl, message;
  };
  // A full-width space counts as blank. A path below a plain file fails with ENOTDIR. A data URL
  // without a comma is malformed. "Zm9v Ym=" has eight characters, so it passes the length check
  // and fails at the blank at offset 4. In "Zh==" the h is 33, binary 100001; only its top two
  // bits carry data, and the low four are not zero. Offsets count from the start of the payload,
  // not of the URL.
  const Case cases[] = {
      {" \u3000", "Zm9v", "保存先フォルダが未設定です。"},
      {file, "Zm9v", "保存先がフォルダではありません。"},
      {file + "/sub", "Zm9v", "保存先フォルダを作成できませんでした: " + io::describeErrno(ENOTDIR)},
      {folder(), "data:image/png;base64;Zm9v", "画像Data URLの形式が正しくありません。"},
      {folder(), "data:image/png;base64,Zm9", "画像Data URLを解析できませんでした: invalid Base64 length 3 (not a multiple of 4)"},
      {folder(), "Zm9v Ym=", "画像データをbase64として解析できませんでした: invalid Base64 symbol byte 0x20 at offset 4"},
      {folder(), "data:,Zh==", "画像Data URLを解析できませんでした: non-canonical Base64: unused bits set in the last symbol at offset 1"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = saveImage(c.directory, c.dataUrl);
    ASSERT_TRUE(reply.isError()) << c.message;
    EXPECT_EQ(reply.errorMessage(), c.message);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // plain.txt
}

TEST_F(OutputSave, reportsAFailedWrite) {
  // Nobody, not even root, can create files in /proc.
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "needs /proc";
  // The folder exists, so the earlier folder checks pass and the failure comes from the write
  // itself. Just the start of the message is compared.
  const CommandReply reply = saveImage("/proc", "Zm9v");
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(reply.errorMessage().starts_with("生成画像を保存できませんでした: ")) << reply.errorMessage();
  const CommandReply text =
      core.run("save_text_to_directory", Json{{"directory", "/proc"}, {"filename", "x"}, {"contents", "{}"}});
  ASSERT_TRUE(text.isError());
  EXPECT_TRUE(text.errorMessage().starts_with("JSONファイルを保存できませんでした: ")) << text.errorMessage();
}

TEST_F(OutputSave, savesTextUnderAJsonName) {
  const auto saveText = [&](const std::string& name, const std::string& contents) {
    return core.run("save_text_to_directory",
                    Json{{"directory", " " + folder()}, {"filename", name}, {"contents", contents}});
  };
  // The cases share one folder and depend on their order: the second "manifest" meets the first
  // and becomes manifest_1.json. An existing ".json" is not doubled, but the match is
  // case-sensitive, so ".JSON" gets another ending.
  const std::pair<const char*, const char*> cases[] = {{"manifest", "manifest.json"},
                                                       {"manifest", "manifest_1.json"},
                                                       {"report.json", "report.json"},
                                                       {"UPPER.JSON", "UPPER.JSON.json"},
                                                       {"../up", "up.json"},
                                                       {"", "Varnook.json"}};
  for (const auto& [name, written] : cases) {
    const CommandReply reply = saveText(name, "{\"名前\": 1}");
    ASSERT_TRUE(reply.isText()) << reply.value();
    EXPECT_EQ(reply.value(), folder() + "/" + written);
    // The contents come back byte for byte, non-ASCII text included.
    EXPECT_EQ(dir.read(written), "{\"名前\": 1}");
  }
  EXPECT_EQ(core.run("save_text_to_directory", Json{{"directory", ""}, {"filename", "x"}, {"contents", ""}}),
            CommandReply::error("保存先フォルダが未設定です。"));
}

TEST(OutputNames, timeStampIsLocalTime) {
  // The same moment reads 17:00 under the fixture's zone and 08:00 here, which shows that the
  // stamp follows the local zone. Without a set zone the result would depend on the machine.
  LocalZone utc("UTC");
  EXPECT_EQ(localTimeStamp(std::chrono::system_clock::time_point(kMoment)), "20270115_080000");
}

}  // namespace
}  // namespace varnook::core
