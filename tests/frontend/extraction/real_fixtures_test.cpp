// The reader against real images made by ComfyUI, A1111-style tools and
// others. What each file should give was checked against its chunks.

#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/metadata_warnings.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

// The epoch serves as a fixed time. These tests don't check createdAt by itself, but comparing a
// file read with a byte read needs both to carry the same value.
const auto kNow = std::chrono::system_clock::time_point{};

// Joins a path such as "exif/jpeg_no_metadata_d3x.jpg" to the shared fixture folder. It doesn't
// check that the folder or the file exists, so the tests call haveSharedDir() before using it.
std::filesystem::path fixture(const std::string& relative) {
  return testing::sharedDir() / "fixtures" / "real" / relative;
}

// One image and what reading it must give. Rows fill the members by position, and several
// neighbours are plain strings, so reordering members would still compile while swapping
// expectations. There is no member for warnings: the test derives what it checks about them from
// the status.
struct FixtureCase {
  // Relative to fixtures/real, and also the label shown when a check fails. The folder is no
  // promise about the result: none/none_stealth_alpha_a1111_d3x.png is expected to succeed.
  std::string file;
  // The text form from extractionStatusName. In this table "success" comes with a positive prompt,
  // "partial" with keywords but no prompt or settings, and "none" with no keywords at all.
  std::string status;
  // Names the format that was recognised, which the keyword alone doesn't settle: a "parameters"
  // chunk gives "a1111_parameters" for plain text but "fooocus" for that tool's JSON document.
  std::string metadataSource;
  // The raw metadata keywords in the order the result lists them, so order counts: one ComfyUI
  // image has "parameters" before "prompt", another the reverse. Entries needn't be PNG text
  // chunks; "exif:UserComment" and "stealth_pngcomp" stand for text found elsewhere in the image.
  std::vector<std::string> keywords;
  std::string positive;
  // May be empty on success too, as in the Fooocus and Flux rows.
  std::string negative;
  // The complete settings object, not a subset. A key left out here must be absent from the
  // result: the Flux row has no "checkpoint" because its UNETLoader isn't read. Numbers are
  // compared without tolerance, hence values such as 0.8700000000000001 written in full. A file
  // without settings expects an empty object, not null.
  Json settings;
};

// Builds the table afresh on each call. Being a function, it parses the JSON literals while a test
// runs and after its skip check, rather than during static initialisation. Two tests loop over it,
// so a new row is checked both for its content and for how few bytes reading it takes.
std::vector<FixtureCase> fixtureCases() {
  return {
      {"a1111/a1111_basic_text_d3x.png", "success", "a1111_parameters", {"parameters"}, "photo of a duck",
       "monochrome",
       // "Model hash" comes before "Model": the model name is the checkpoint.
       Json::parse(R"({"checkpoint": "realistic_realisticVisionV20_v20", "width": 512, "height": 400,
                       "seed": 235284042, "steps": 15, "cfg": 5, "sampler_name": "UniPC"})")},
      {"a1111/a1111_reforge_lora_tag_itxt_japanese_sdmeta.png", "success", "a1111_parameters", {"parameters"},
       // The LoRA tag after the line break is a piece of its own, apart from "masterpiece".
       "1girl, solo, hatsune miku, テスト, <lora:NoobV065sHyperDmd:1>, masterpiece, best quality, very aesthetic, "
       "absurdres, newest, safe",
       "bad anatomy, worst quality, low quality",
       // "Schedule type" is the scheduler; the quoted "Lora hashes" value is cut at its colon and ignored.
       Json::parse(R"({"checkpoint": "copycatNoob_v11", "loras": [{"name": "NoobV065sHyperDmd", "strengthModel": 1}],
                       "width": 1024, "height": 1024, "seed": 2582194946, "steps": 4, "cfg": 1,
                       "sampler_name": "LCM", "scheduler": "SGM Uniform"})")},
      // Fooocus keeps a JSON document under "parameters"; the seed is text.
      {"a1111/parameters_json_fooocus_d3x.png", "success", "fooocus", {"parameters", "fooocus_scheme"},
       "a smiling goldfish", "",
       Json::parse(R"({"checkpoint": "juggernautXL_v8Rundiffusion", "width": 768, "height": 1280,
                       "seed": 6952411511246973023, "steps": 30, "cfg": 4, "sampler_name": "dpmpp_2m_sde_gpu",
                       "scheduler": "karras"})")},
      // The sampler's conditioning comes from InstructPixToPixConditioning;
      // the second pass skips encoder 7 (empty) and takes 23. UNETLoader and
      // LoraLoaderModelOnly are not read.
      {"comfy_prompt/comfy_flux_depth_lora_unet_examples.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "a photograph of a shark in the sea", "",
       Json::parse(R"({"vae": "ae.safetensors", "filename_prefix": "ComfyUI", "seed": 91050358797301, "steps": 20,
                       "cfg": 1.0, "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0})")},
      // Group-node ids ("4:1", "5:2", "SaveImage") are visited in text order.
      {"comfy_prompt/comfy_group_node_ids_sdmeta.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku, テスト",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "batch_size": 1, "seed": 1038684211150939, "steps": 20, "cfg": 5.0,
                       "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0})")},
      {"comfy_prompt/comfy_hypernetwork_examples.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "woman (fennec ears fox ears:1.1), marble statue, museum", "text, watermark",
       Json::parse(R"({"checkpoint": "v1-5-pruned-emaonly.ckpt", "width": 512, "height": 512, "batch_size": 1,
                       "filename_prefix": "ComfyUI", "seed": 572636856966402, "steps": 20, "cfg": 8.0,
                       "sampler_name": "uni_pc_bh2", "scheduler": "normal", "denoise": 1.0})")},
      // CheckpointLoader (not ...Simple) is not read; no latent size in img2img.
      {"comfy_prompt/comfy_img2img_checkpointloader_d3x.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "photograph of victorian woman with wings, sky clouds, meadow grass", "watermark, text",
       Json::parse(R"({"filename_prefix": "ComfyUI", "seed": 280823642470253, "steps": 20, "cfg": 8.0,
                       "sampler_name": "sample_dpmpp_2m", "scheduler": "normal", "denoise": 0.8700000000000001})")},
      {"comfy_prompt/comfy_lora_single_examples.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "masterpiece best quality girl", "bad hands",
       Json::parse(R"({"checkpoint": "v1-5-pruned-emaonly.ckpt",
                       "loras": [{"name": "epiNoiseoffset_v2.safetensors", "strengthModel": 1.0, "strengthClip": 1.0}],
                       "width": 512, "height": 512, "batch_size": 1, "filename_prefix": "ComfyUI",
                       "seed": 851616030078638, "steps": 20, "cfg": 8.0, "sampler_name": "euler",
                       "scheduler": "normal", "denoise": 1.0})")},
      // The encoders' texts come from PrimitiveStringMultiline nodes through links.
      {"comfy_prompt/comfy_primitive_text_with_parameters_siwmu.png", "success", "comfyui_metadata",
       {"parameters", "prompt"}, "masterpiece, best quality, hatsune miku, upper body",
       "(low quality, worst quality:1.4), embedding:EasyNegative",
       Json::parse(R"({"checkpoint": "StableDiffusion\\Originals\\sd1.5\\cyberrealistic_v33.safetensors",
                       "vae": "vae-ft-mse-840000-ema-pruned.ckpt", "width": 512, "height": 512, "batch_size": 1,
                       "seed": 123, "steps": 20, "cfg": 8.0, "sampler_name": "dpmpp_2m", "scheduler": "karras",
                       "denoise": 0.7})")},
      // The positive comes from the Power Prompt node's "prompt" input, not
      // from the negative encoder.
      {"comfy_prompt/comfy_rgthree_power_prompt_sdmeta.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku, テスト",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "batch_size": 1, "seed": 963381484256655, "steps": 20, "cfg": 5.0,
                       "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0})")},
      // No KSampler: texts from untitled encoders 6 and 7, no sampler settings.
      {"comfy_prompt/comfy_sdxlturbo_samplercustom_examples.png", "success", "comfyui_metadata",
       {"prompt", "workflow"},
       "beautiful landscape scenery glass bottle with a galaxy inside cute fennec fox snow HDR sunset",
       "text, watermark",
       Json::parse(R"({"checkpoint": "sd_xl_turbo_1.0_fp16.safetensors", "width": 512, "height": 512,
                       "batch_size": 1})")},
      // String ids and CRLF inside the texts.
      {"comfy_prompt/comfy_stability_matrix_string_ids_sdmeta.png", "success", "comfyui_metadata",
       {"prompt", "parameters", "parameters-json", "smproj"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "batch_size": 1, "seed": 395309383, "steps": 20, "cfg": 5.0,
                       "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0})")},
      // Two KSamplers: "41" is visited after "3" and wins.
      {"comfy_prompt/comfy_unclip_2pass_two_ksamplers_d3x.png", "success", "comfyui_metadata", {"prompt", "workflow"},
       "beautiful scenery landscape outdoors mountains",
       "(hands), text, error, cropped, (jpeg artifacts:1.3), signature, watermark, username, blurry, artist name, "
       "monochrome, sketch, censorship, censor, (copyright:1.2), extra legs, (forehead mark)  (penis)",
       Json::parse(R"({"checkpoint": "cardosAnimated_v20.safetensors", "vae": "kl-f8-anime2.ckpt", "width": 1280,
                       "height": 704, "batch_size": 1, "filename_prefix": "ComfyUI", "seed": 119080905858220,
                       "steps": 8, "cfg": 9.0, "sampler_name": "dpmpp_sde", "scheduler": "normal",
                       "denoise": 0.5199999999999996})")},
      // Texts picked by the encoders' titles; the graph's strings are \u-escaped.
      {"comfy_prompt/comfy_wan21_itxt_chinese_parameters_siwmu.png", "success", "comfyui_metadata",
       {"parameters", "prompt", "workflow"},
       "a fox moving quickly in a beautiful winter scenery nature trees mountains daytime tracking camera",
       "色调艳丽，过曝，静态，细节模糊不清，字幕，风格，作品，画作，画面，静止，整体发灰，最差质量，低质量，JPEG压缩残留，丑陋的，残"
       "缺的，多余的手指，画得不好的手部，画得不好的脸部，畸形的，毁容的，形态畸形的肢体，手指融合，静止不动的画面，杂乱的背景，三"
       "条腿，背景人很多，倒着走",
       Json::parse(R"({"vae": "wan_2.1_vae.safetensors", "seed": 706190577933098, "steps": 8, "cfg": 1.0,
                       "sampler_name": "dpmpp_2m", "scheduler": "karras", "denoise": 1.0})")},
      {"comfy_workflow_only/workflow_only_frontend_export_siwmu.png", "partial", "comfyui_metadata", {"workflow"}, "",
       "", Json::object()},
      {"comfy_workflow_only/workflow_only_prompt_utilities_siwm.png", "partial", "comfyui_metadata", {"workflow"}, "",
       "", Json::object()},
      {"generic/generic_imagemagick_dates_after_idat_d3x.png", "partial", "generic_metadata",
       {"date:create", "date:modify", "date:timestamp"}, "", "", Json::object()},
      {"generic/generic_imagemagick_photo_exif_after_idat_examples.png", "partial", "generic_metadata",
       {"date:create", "date:modify", "date:timestamp", "exif:DateTimeOriginal", "exif:ExifOffset",
        "exif:ExposureTime", "exif:Flash", "exif:FNumber", "exif:FocalLength", "exif:Make", "exif:Model",
        "exif:PhotographicSensitivity"},
       "", "", Json::object()},
      // InvokeAI's "scheduler" is the sampler; model and VAE are objects.
      {"generic/generic_invokeai_metadata_d3x.png", "success", "invokeai", {"invokeai_metadata"},
       "digital artwork, oil painting. painterly brushstrokes, holidays",
       "grainy+, photo, oversaturated, overexposed, blurry, compressed jpg+, noisy++, unfocused, black and white",
       Json::parse(R"({"checkpoint": "juggernautXL", "vae": "VAEFix", "width": 1024, "height": 1024,
                       "seed": 3293022630, "steps": 35, "cfg": 8.0, "sampler_name": "euler"})")},
      {"generic/generic_macos_screenshot_xmp_exif_spr.png", "partial", "generic_metadata", {"XML:com.adobe.xmp"}, "",
       "", Json::object()},
      // Old NovelAI: the prompt is the Description, the negative the comment's "uc" (its repeats dropped).
      {"generic/generic_novelai_v1_d3x.png", "success", "novelai",
       {"Title", "Description", "Software", "Source", "Comment"}, "masterpiece, best quality, cat, space, icon",
       "lowres, bad anatomy, bad hands, text, error, missing fingers, extra digit, fewer digits, cropped, worst "
       "quality, low quality, normal quality, jpeg artifacts, signature, watermark, username, blurry",
       Json::parse(R"({"checkpoint": "Stable Diffusion 1D44365E", "seed": 2253955223, "steps": 50, "cfg": 10.0,
                       "sampler_name": "k_euler_ancestral"})")},
      {"none/none_empty_file_d3x.png", "none", "none", {}, "", "", Json::object()},
      {"none/none_palette_screenshot_prn.png", "none", "none", {}, "", "", Json::object()},
      {"none/none_plain_pose_input_examples.png", "none", "none", {}, "", "", Json::object()},
      // No text chunk: the parameters are gzip'd into the alpha channel's lowest bits.
      {"none/none_stealth_alpha_a1111_d3x.png", "success", "a1111_parameters", {"stealth_pngcomp"}, "a circle",
       "a square",
       Json::parse(R"({"checkpoint": "realisticVisionV51_v51VAE", "width": 64, "height": 64, "seed": 2015833630,
                       "steps": 20, "cfg": 7, "sampler_name": "Euler", "scheduler": "Automatic"})")},
      // UserComment "UNICODE" in UTF-16BE inside a big-endian TIFF block.
      {"exif/jpeg_a1111_usercomment_d3x.jpg", "success", "a1111_parameters", {"exif:UserComment"},
       "photo of a duck", "monochrome",
       Json::parse(R"({"checkpoint": "realistic_realisticVisionV20_v20", "width": 512, "height": 400,
                       "seed": 235284042, "steps": 15, "cfg": 5, "sampler_name": "UniPC"})")},
      {"exif/jpeg_a1111_usercomment_japanese_sdmeta.jpg", "success", "a1111_parameters", {"exif:UserComment"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku, テスト",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160", "width": 1024, "height": 1024, "seed": 3623174757,
                       "steps": 20, "cfg": 5.5, "sampler_name": "DPM++ 2M", "scheduler": "Karras"})")},
      {"exif/webp_a1111_usercomment_japanese_sdmeta.webp", "success", "a1111_parameters", {"exif:UserComment"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku, テスト",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160", "width": 1024, "height": 1024, "seed": 1028435836,
                       "steps": 20, "cfg": 5.5, "sampler_name": "DPM++ 2M", "scheduler": "Karras"})")},
      // A UserComment without a charset header holding {"prompt": graph, "workflow": document}.
      {"exif/jpeg_comfy_saveimageplus_raw_usercomment_sdmeta.jpg", "success", "comfyui_metadata",
       {"exif:UserComment"}, "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "batch_size": 1, "seed": 577723948579568, "steps": 20, "cfg": 5.0,
                       "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0})")},
      // "Prompt: {...}" in Make, "Workflow: {...}" in ImageDescription.
      {"exif/webp_comfy_save_image_extended_make_desc_sdmeta.webp", "success", "comfyui_metadata",
       {"exif:ImageDescription", "exif:Make"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "batch_size": 1, "seed": 602057552457611, "steps": 20, "cfg": 5.0,
                       "sampler_name": "euler_ancestral", "scheduler": "karras", "denoise": 1.0})")},
      // UTF-16LE JSON in a little-endian TIFF block; the model list names the checkpoint's file.
      {"exif/jpeg_swarmui_utf16le_sdmeta.jpg", "success", "swarmui", {"exif:UserComment"},
       "general, masterpiece, best quality, amazing quality, 1girl, solo, hatsune miku, #テスト",
       "bad quality, worst quality, worst detail, sketch, censor",
       Json::parse(R"({"checkpoint": "waiIllustriousSDXL_v160.safetensors", "width": 1024, "height": 1024,
                       "seed": 697543491, "steps": 20, "cfg": 7.0, "sampler_name": "euler_ancestral",
                       "scheduler": "karras"})")},
      {"exif/jpeg_no_metadata_d3x.jpg", "none", "none", {}, "", "", Json::object()},
  };
}

// Checks the content of each fixture through the path-based entry point. The comparisons go from
// the status and format to the raw keywords, then the prompts and settings, so the first mismatch
// usually tells whether detection or extraction changed.
TEST(RealFixtures, EachFileGivesWhatItsChunksHold) {
  // GTEST_SKIP returns from the test body, so a checkout without the shared files reports a skip
  // instead of a failure for each row.
  if (!testing::haveSharedDir()) GTEST_SKIP() << "no shared fixtures in this checkout";
  for (const FixtureCase& c : fixtureCases()) {
    // Adds the file name to the failures reported in this iteration; the checks below don't name
    // the file themselves.
    SCOPED_TRACE(c.file);
    // Without this, a missing fixture would come back as a Failed result and show up as a string
    // of confusing mismatches. ASSERT leaves the whole test, so the rows after a missing file
    // aren't checked in that run.
    ASSERT_TRUE(std::filesystem::exists(fixture(c.file)));
    const ExtractionResult r = readImageMetadata(fixture(c.file), kNow);
    EXPECT_EQ(extractionStatusName(r.status), c.status);
    EXPECT_EQ(r.metadataSource, c.metadataSource);
    // Only the keywords are collected. The raw values can be whole graphs or workflow documents,
    // too long to repeat in the table; the next test samples a few of them.
    std::vector<std::string> keywords;
    for (const auto& [keyword, value] : r.rawMetadata) keywords.push_back(keyword);
    // Vector equality covers count, order and spelling at once, so an extra chunk that the reader
    // starts to report fails here even if the prompts stay the same.
    EXPECT_EQ(keywords, c.keywords);
    // Compared byte for byte as UTF-8, so a wrong charset or byte order shows up in the rows with
    // Japanese or Chinese text.
    EXPECT_EQ(r.positivePrompt, c.positive);
    EXPECT_EQ(r.negativePrompt, c.negative);
    // Comparing the JSON form also catches settings that should have stayed unset, since unset
    // ones are left out of it.
    EXPECT_EQ(toJson(r.extractedSettings), c.settings);
    // Warnings follow from the status. "none" must carry exactly the no-metadata warning and
    // "success" must carry none. "partial" rows get no warning check here; the tests with built
    // PNGs pin those texts.
    if (c.status == "none") {
      EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kNoMetadata)});
    } else if (c.status == "success") {
      EXPECT_TRUE(r.warnings.empty());
    }
  }
}

// Looks at raw values rather than extracted prompts, to show that text is decoded properly
// whichever chunk type carries it. Both images also hold a graph that supplies their prompts, so a
// badly decoded "parameters" value could go unnoticed in the table test.
TEST(RealFixtures, TextChunksAreDecodedByTheirKind) {
  if (!testing::haveSharedDir()) GTEST_SKIP() << "no shared fixtures in this checkout";
  // UTF-8 bytes inside a tEXt chunk.
  const auto sm = readImageMetadata(fixture("comfy_prompt/comfy_stability_matrix_string_ids_sdmeta.png"), kNow);
  // find gives a pointer into sm's own raw metadata, null when the keyword is absent, so it must
  // not outlive sm.
  const std::string* parameters = sm.rawMetadata.find("parameters");
  // Has to stop the test, because the next check dereferences the pointer.
  ASSERT_TRUE(parameters);
  // The PNG standard defines tEXt as Latin-1, and decoding these bytes that way would garble テスト
  // and make the search fail. The \r\n shows that line endings in the raw value aren't normalised.
  // The table's positive prompt for this image has no #テスト, so the tag is checked only here.
  EXPECT_NE(parameters->find("hatsune miku, #テスト\r\n"), std::string::npos);
  // UTF-8 in iTXt.
  const auto wan = readImageMetadata(fixture("comfy_prompt/comfy_wan21_itxt_chinese_parameters_siwmu.png"), kNow);
  // Must hold before the next line, which follows the pointer from a second lookup without
  // checking it.
  ASSERT_TRUE(wan.rawMetadata.find("parameters"));
  // The label and the first characters together show that the negative part survives in the raw
  // text; the same characters open the negative prompt in the table.
  EXPECT_NE(wan.rawMetadata.find("parameters")->find("Negative prompt: 色调艳丽"), std::string::npos);
  // The graph's own text keeps its CRLF inside the piece boundaries.
  EXPECT_EQ(sm.tags, (std::vector<std::string>{"general", "masterpiece", "best quality", "amazing quality",
                                               "1girl", "solo", "hatsune miku"}));
}

// Reading at offsets must see exactly what reading the whole bytes sees,
// while reading little past the start of the file.
TEST(RealFixtures, FileReadMatchesWholeFileReadAndSkipsImageData) {
  // Same guard as in the tests above: no fixtures means a skip, not a failure.
  if (!testing::haveSharedDir()) GTEST_SKIP() << "no shared fixtures in this checkout";
  // Uses the whole table, so JPEG, WebP, the empty file and the image with text in its alpha
  // channel are covered as well as ordinary PNGs.
  for (const FixtureCase& c : fixtureCases()) {
    SCOPED_TRACE(c.file);
    // The reference copy: the entire file in memory, handed to the byte-based entry point below.
    // Its size also serves to judge how much the path-based read saved.
    const auto bytes = io::readWholeFile(fixture(c.file));
    // The result is dereferenced below, which needs a successful read.
    ASSERT_TRUE(bytes.ok());
    // Declared inside the loop so that each file starts from fresh counters; sharing one across
    // files would leave it unclear which image used up the bytes.
    MetadataReadStats stats;
    // The third argument is optional and left out in the other tests. Here it receives the counts
    // of bytes, heads and payload that the limits below rely on.
    const ExtractionResult fromFile = readImageMetadata(fixture(c.file), kNow, &stats);
    // Compares the complete JSON, so a difference in any written field fails, not just one in the
    // prompts. Both calls get kNow, otherwise createdAt could differ.
    EXPECT_EQ(toJson(fromFile), toJson(readImageMetadataFromBytes(*bytes, kNow)));
    // The reading budget: one window at the start, 8 bytes for each head visited (in PNG, a 4-byte
    // length and a 4-byte type), and the payloads. With 20 heads and 3000 payload bytes, the limit
    // is the window plus 160 plus 3000. It is an upper bound rather than an exact sum, as a file
    // can be shorter than the window.
    EXPECT_LE(stats.bytesRead, FileByteSource::kStartWindow + 8u * stats.headCount + stats.payloadBytes);
    // Small files are left out because the start window alone may be a large share of them.
    if (bytes->size() > 256u * 1024u) {
      // The budget above grows with the payload, so by itself it would accept image data counted
      // as payload. This check doesn't: a 2 MiB file must be handled with fewer than 262144 bytes
      // read. A new large fixture whose metadata fills an eighth of the file or more would fail
      // here even with a correct reader.
      EXPECT_LT(stats.bytesRead, bytes->size() / 8);
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
