/*
 * Checks that facts about a model are read from the files beside it and from its own safetensors
 * header, and that damaged input comes back as a note in the result. Sidecar text goes straight to
 * parseModelInfo or from disk through readModelInfoFile; headers likewise go to
 * parseSafetensorsHeader or readSafetensorsHeader. The header tests build their bytes by hand, so
 * the stated length can be true or false. Tests share no state, and those that need files make
 * their own TempDir.
 */
#include "frontend/models/model_sidecars.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/io/file_io.h"
#include "base/json.h"
#include "base/text/unicode_text.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A safetensors file: the header's length (8 bytes, little-endian), the
// header, then a few bytes standing in for the tensors.
std::string safetensors(const std::string& header, std::string tensors = std::string(16, '\x01')) {
  std::string bytes;
  // Held in 64 bits so that the shifts up to 56 are defined even where size_t is narrower. A
  // header of 300 bytes (0x012c) starts with 2c 01 and six zero bytes.
  std::uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
  return bytes + header + tensors;
}

// Writes the length alone, so a case can claim a size that the bytes after it do not have;
// safetensors() can only state the true one.
std::string lengthPrefix(std::uint64_t n) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xff);
  return bytes;
}

struct InfoCase {
  const char* label;
  const char* fileName;
  std::string text;
  // Filled by position in the table and compared as a whole, so a new or moved member of
  // ModelInfoSidecar changes what the rows mean. The empty last member also demands that no notes
  // were made.
  ModelInfoSidecar expected;
};

TEST(ModelInfoSidecar, readsEachKindOfInformationFile) {
  // The shapes download tools write: civitai's model-version answer as
  // .civitai.info, the web UI's user metadata as .json, a model manager's
  // record (civitai's answer nested) as .metadata.json.
  const std::string civitai = R"({
    "id": 128713, "modelId": 84958, "name": "v2.0", "baseModel": "SDXL 1.0",
    "trainedWords": ["  glowing eyes, neon  ", "Glowing Eyes", "cyberpunk"],
    "description": "<p>Better <b>hands</b> &amp; faces.</p><ul><li>one</li><li>two</li></ul>",
    "model": {"name": "Neon Style", "type": "LORA", "nsfw": false},
    "images": [{"url": "https://image.civitai.com/x.jpeg", "width": 832, "height": 1216}],
    "files": [{"name": "neon.safetensors", "hashes": {"SHA256": "ABCDEF"}}]})";
  // The doubled comma and the repeated word must both vanish from the trigger words.
  const std::string webUi = R"({"description": "line one\nline two", "sd version": "SDXL",
    "activation text": "masterpiece, 1girl,, masterpiece", "preferred weight": 0.8, "notes": ""})";
  // The j delimiter is needed because "Neon (local)" contains the two characters that would end a
  // plain raw string. The nested name wins over model_name, while the base model comes from the
  // outer record; a modelId given as text still makes a link.
  const std::string manager = R"j({"file_name": "neon", "model_name": "Neon (local)", "base_model": "Pony",
    "sha256": "abc", "modelDescription": "<h1>Neon</h1><p>For &quot;night&quot; scenes&#39;</p>",
    "civitai": {"id": 5, "modelId": "77", "name": "v1", "trainedWords": ["neon"], "model": {"name": "Neon"}}})j";
  // "Unknown" counts as no base model, and without ids the url member serves as the page.
  const std::string webUiUnknown = R"({"sd version": "Unknown", "activation text": "", "url": "https://example.org/m"})";

  // In the first row "glowing eyes, neon" is split at the comma and "Glowing Eyes" is dropped as a
  // repeat, the first spelling staying. Its link is built from modelId 84958 and version id
  // 128713.
  const InfoCase cases[] = {
      {"civitai.info", "neon.civitai.info", civitai,
       {"Neon Style", "v2.0", "SDXL 1.0", {"glowing eyes", "neon", "cyberpunk"}, "Better hands & faces.\n\none\ntwo",
        "https://civitai.com/models/84958?modelVersionId=128713", {}}},
      {"web UI .json", "neon.json", webUi,
       {"", "", "SDXL", {"masterpiece", "1girl"}, "line one\nline two", "", {}}},
      {"manager .metadata.json", "neon.metadata.json", manager,
       {"Neon", "v1", "Pony", {"neon"}, "Neon\n\nFor \"night\" scenes'", "https://civitai.com/models/77?modelVersionId=5",
        {}}},
      {"unknown base, a url member", "x.json", webUiUnknown, {"", "", "", {}, "", "https://example.org/m", {}}},
  };
  for (const InfoCase& c : cases) {
    EXPECT_EQ(parseModelInfo(c.text, c.fileName), c.expected) << c.label;
  }
}

TEST(ModelInfoSidecar, damagedDeepAndHugeFilesBecomeNotes) {
  std::string deep;
  // The nesting is closed properly, so the text is valid JSON and only its depth can be refused.
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += "}";
  // One text breaks off, one is too deep, and one parses well but is an array where an object is
  // expected.
  const std::pair<std::string, const char*> bad[] = {
      {"{\"modelId\": 1, \"trainedWords\": [", "JSONとして読めませんでした"},
      {deep, "入れ子が深すぎる"},
      {"[1, 2]", "形が想定と違う"},
  };
  for (const auto& [text, note] : bad) {
    const ModelInfoSidecar info = parseModelInfo(text, "m.civitai.info");
    // An ASSERT, since the lines below index notes[0]. The label is cut to 40 bytes because the
    // deep text runs to 1201.
    ASSERT_EQ(info.notes.size(), 1u) << text.substr(0, 40);
    EXPECT_NE(info.notes[0].find(note), std::string::npos) << info.notes[0];
    EXPECT_NE(info.notes[0].find("m.civitai.info"), std::string::npos);
    EXPECT_TRUE(info.modelName.empty() && info.triggerWords.empty());
  }

  TempDir dir;
  const fs::path huge = dir / "m.civitai.info";
  {
    // The inner scope closes the stream, so all bytes are on disk before the file is read.
    std::ofstream out(huge, std::ios::binary);
    // The description alone fills the bound and the JSON around it goes past it. The text is well
    // formed, so size is the only ground for refusal.
    out << "{\"description\": \"" << std::string(kMaxModelInfoFileBytes, 'x') << "\"}";
  }
  const ModelInfoSidecar info = readModelInfoFile(huge);
  ASSERT_EQ(info.notes.size(), 1u);
  EXPECT_NE(info.notes[0].find("大きすぎる"), std::string::npos) << info.notes[0];
  EXPECT_TRUE(info.description.empty());

  // A small file takes the same way from disk and yields its name, which shows that the refusal
  // above depends on the content.
  const fs::path small = dir.write("n.civitai.info", R"({"modelId": 3, "model": {"name": "N"}})");
  EXPECT_EQ(readModelInfoFile(small).modelName, "N");
}

TEST(ModelInfoSidecar, cleansTriggerWordsAndBoundsDescriptions) {
  // "B" repeats b in another case, and "c,\n,a" gives c, a blank piece and a repeated a. The word
  // one byte over the bound is dropped whole, not shortened.
  EXPECT_EQ(cleanTriggerWords({" a , b", "B", "", "c,\n,a", std::string(kMaxTriggerWordBytes + 1, 'z')}),
            (std::vector<std::string>{"a", "b", "c"}));
  std::vector<std::string> many;
  // All hundred words differ, so only the count bound can shorten the list.
  for (int i = 0; i < 100; ++i) many.push_back("w" + std::to_string(i));
  EXPECT_EQ(cleanTriggerWords(many).size(), kMaxTriggerWords);

  // A script goes together with its content, even where that looks like a tag. Runs of spaces
  // shrink to one, an unknown entity stays as written, and a tag that never closes is dropped.
  EXPECT_EQ(plainTextFromHtml("a<br/>b<script>var x = '<p>';</script> c&nbsp;&nbsp;d &#x263A; &bogus; <unclosed"),
            "a\nb c d \u263A &bogus;");
  // Cut at the bound, never inside a character.
  const std::string cut = plainTextFromHtml(std::string(3000, 'a') + std::string(3000, 'x') + "日本語日本語", 6004);
  // After 6000 ASCII bytes four remain: one three-byte character fits, and a second would be
  // split.
  EXPECT_LE(cut.size(), 6004u);
  EXPECT_TRUE(text::isValidUtf8(cut));
  // Seven bytes hold two characters of three bytes each; the seventh would begin the third.
  const std::string japanese = plainTextFromHtml("日本語の説明", 7);
  EXPECT_EQ(japanese, "日本");
}

TEST(ModelSidecarNames, firstPresentCandidateWins) {
  const std::set<std::string> present{"neon.webp", "neon.png", "neon.metadata.json", "neon.json"};
  // firstPresent learns what exists only through this callback, so the order of preference is
  // tested without touching a disk.
  const auto exists = [&](const std::string& name) { return present.count(name) > 0; };
  EXPECT_EQ(firstPresent(previewCandidates(modelFileStem("neon.safetensors")), exists), "neon.png");
  EXPECT_EQ(firstPresent(infoCandidates("neon"), exists), "neon.json");
  EXPECT_EQ(firstPresent(previewCandidates("other"), exists), "");
  // Only the last extension is removed, and a leading dot does not start one, or the stem of
  // .hidden would be empty.
  EXPECT_EQ(modelFileStem("sdxl.vae.pt"), "sdxl.vae");
  EXPECT_EQ(modelFileStem(".hidden"), ".hidden");
}

TEST(SafetensorsHeader, readsMetadataFromAHandMadeFile) {
  // Counts are summed over the folders: "neon lights" has 12 + 25 = 37 and so passes "solo" with
  // 30. The entry whose count is text is skipped without a note.
  const Json tagFrequency{{"10_neon", {{"1girl", 40}, {"neon lights", 12}, {"solo", 30}}},
                          {"5_city", {{"neon lights", 25}, {"night", 3}, {"bad", "x"}}}};
  // The tag table is JSON stored as a string inside the JSON header, hence the inner dumpJson; the
  // reader has to parse twice.
  const Json header{{"__metadata__",
                     {{"ss_base_model_version", "sdxl_base_v1-0"},
                      {"ss_resolution", "(1024, 1024)"},
                      {"ss_tag_frequency", dumpJson(tagFrequency)}}},
                    {"lora_unet_down.weight", {{"dtype", "F16"}, {"shape", {4, 4}}, {"data_offsets", {0, 32}}}}};
  TempDir dir;
  const fs::path file = dir.write("neon.safetensors", safetensors(dumpJson(header)));
  const SafetensorsMetadata meta = readSafetensorsHeader(file);
  // The message is evaluated only on failure, when notes is not empty, so front() has an element
  // to return.
  EXPECT_TRUE(meta.notes.empty()) << meta.notes.front();
  EXPECT_EQ(meta.trainingBaseModel, "sdxl_base_v1-0");
  EXPECT_EQ(meta.resolution, "1024,1024");
  EXPECT_EQ(meta.topTags, (std::vector<ModelTag>{{"1girl", 40}, {"neon lights", 37}, {"solo", 30}, {"night", 3}}));
  // The 16 tensor bytes are not counted: reading ends with the header.
  EXPECT_EQ(meta.bytesRead, 8 + dumpJson(header).size());

  // The modelspec.* keys, and a header without metadata.
  const Json architecture{{"__metadata__", {{"modelspec.architecture", "stable-diffusion-xl-v1-base/lora"},
                                    {"modelspec.resolution", "832x1216"}}}};
  // Takes the header text alone, without the length in front.
  const SafetensorsMetadata fromArchitecture = parseSafetensorsHeader(dumpJson(architecture));
  EXPECT_EQ(fromArchitecture.trainingBaseModel, "stable-diffusion-xl-v1-base/lora");
  EXPECT_EQ(fromArchitecture.resolution, "832,1216");
  EXPECT_EQ(parseSafetensorsHeader(R"({"w": {"dtype": "F16"}})"), SafetensorsMetadata{});
  // The limit of 2 applies after the summing, as the 37 shows.
  EXPECT_EQ(topTrainingTags(dumpJson(tagFrequency), 2), (std::vector<ModelTag>{{"1girl", 40}, {"neon lights", 37}}));
}

TEST(SafetensorsHeader, lyingAndDamagedHeadersBecomeNotesWithoutReadingOn) {
  struct Case {
    const char* label;
    // A std::string, since the length bytes contain zeros that would end a C string.
    std::string bytes;
    const char* note;
  };
  // 2^63 is the value that turns negative in a signed 64-bit number. The length of 1000 is within
  // the bound, but that file has only 28 bytes, so it has to be checked against the file size as
  // well.
  const Case cases[] = {
      {"2^63 bytes", lengthPrefix(std::uint64_t{1} << 63) + "{}", "上限の 1 MB を超える"},
      {"just over the bound", lengthPrefix(kMaxSafetensorsHeaderBytes + 1) + "{}", "上限の 1 MB を超える"},
      {"longer than the file", lengthPrefix(1000) + "{\"__metadata__\": {}}", "ファイルの大きさを超えて"},
      {"not JSON", safetensors("\x89PNG not json at all"), "JSONとして読めません"},
      {"shorter than the length", std::string("\x03\x00", 2), "短すぎます"},
      {"tag frequency not JSON", safetensors(R"({"__metadata__": {"ss_tag_frequency": "{oops"}})"), "タグ頻度"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir.write("lying.safetensors", c.bytes);
    const SafetensorsMetadata meta = readSafetensorsHeader(file);
    ASSERT_EQ(meta.notes.size(), 1u) << c.label;
    EXPECT_NE(meta.notes[0].find(c.note), std::string::npos) << c.label << ": " << meta.notes[0];
    // Whatever length a header claims, the count of bytes read stays within what the file holds.
    EXPECT_LE(meta.bytesRead, c.bytes.size()) << c.label;
  }
}

}  // namespace
}  // namespace varnook::frontend
