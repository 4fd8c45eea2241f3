// JSON nested 100,000 levels deep, through every road outside JSON takes into
// the program, on a thread with Windows' 1 MB default stack: each road refuses
// it with its usual "not usable" outcome instead of overflowing the stack.

#include <gtest/gtest.h>

#include "../frontend/extraction/png_builder.h"
#include "core/comfy_gateway/progress_message.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/connection_check.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/config/app_config.h"
#include "frontend/config/settings_store.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/vision/vision_analysis.h"
#include "frontend/generation/history/generation_records_store.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/presets.h"
#include "frontend/generation/prompt_addons.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/small_stack.h"

namespace varnook::frontend {
namespace {

namespace vt = varnook::testing;

// Levels in each test value. The entry points wrap it in one or two more, as /history does with
// "p1" and its "status". nestedArrays makes 200,000 characters of it, nestedObjects 600,001.
constexpr std::size_t kDepth = 100000;
constexpr const char* kNow = "2026-12-16T10:00:00.000Z";

// The brackets balance, so the text is well-formed JSON and its depth is the only ground for
// refusing it.
std::string nestedArrays() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }
std::string nestedObjects() {
  std::string s;
  // Each level adds five characters in the loop, 500,000 in all, which fits the reserved 700,000
  // without reallocating.
  s.reserve(kDepth * 7);
  for (std::size_t i = 0; i < kDepth; ++i) s += "{\"a\":";
  // The 1 gives the innermost key a value, which keeps the text valid: two levels would read
  // {"a":{"a":1}}.
  return s + "1" + std::string(kDepth, '}');
}

// Turns a thrown JobError into its message so that roads which throw can be compared as text like
// the others. Another exception type is not caught here, and work that returns normally yields "no
// error", which shows up as a mismatch.
std::string jobErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const JobError& e) {
    return e.what();
  }
  return "no error";
}

// The caller owns the store and must keep it alive while a loader reads from it. It holds just the
// one key, so the loader's outcome depends on that value alone.
std::unique_ptr<MemoryLocalStore> storeWith(const char* key, const std::string& value) {
  auto store = std::make_unique<MemoryLocalStore>();
  (void)store->set(key, value);
  return store;
}

// One road in: what the program made of `deep` (a deeply nested value
// placed where that road expects a value), and what it must make of it.
struct EntryPoint {
  // Used only in the failure message, to tell which road gave the wrong outcome.
  std::string name;
  // Runs on the small stack, once per shape, so it builds its own fakes and stores on each call
  // and leaves nothing behind for the next.
  std::function<std::string(const std::string& deep)> outcome;
  // Compared for exact equality and shared by both shapes: arrays and objects must be refused in
  // the same words.
  std::string expected;
};

std::vector<EntryPoint> entryPoints() {
  const std::string tooDeep = kJsonTooDeepMessage;
  // The deep value sits under p1, the id the two /history roads ask for, so the answer is
  // well-formed around it.
  const auto historyCore = [](const std::string& deep) {
    auto core = std::make_shared<vt::FakeCoreClient>();
    core->reply("get_comfy_history", CommandReply::text("{\"p1\": {\"status\": " + deep + "}}"));
    return core;
  };
  // Deep JSON in image metadata must read exactly as broken JSON in the same
  // place does: the reader, status and warnings of the two files agree.
  const auto metadataOf = [](const char* keyword, const char* member) {
    // The two pointers are copied into the closure, which outlives this function; they stay valid
    // because the callers pass string literals.
    return [keyword, member](const std::string& deep) {
      namespace png = vt::png;
      const auto read = [&](const std::string& value) {
        // With "workflow" and "nodes" the chunk text becomes {"nodes": [[[...]]]}, so the deep
        // value sits inside a member and not at the top.
        const std::string text = std::string("{\"") + member + "\": " + value + "}";
        // A fixed time point gives both reads the same clock value, so that time cannot make them
        // differ.
        const ExtractionResult r = readImageMetadataFromBytes(png::file({png::tEXt(keyword, text)}),
                                                              std::chrono::system_clock::time_point{});
        // Source, status and warnings in their order become one string, so a difference in any of
        // them breaks the equality below.
        std::string described = r.metadataSource + " " + extractionStatusName(r.status);
        for (const std::string& w : r.warnings) described += " | " + w;
        return described;
      };
      const std::string asDeep = read(deep);
      // The brace added by read closes only the inner object; the array and the outer object stay
      // open, which makes the text broken JSON.
      const std::string asBroken = read("[1, {\"a\": 2");
      // On a mismatch both descriptions are returned, so the failure message shows how the two
      // reads differed.
      return asDeep == asBroken ? std::string("read as broken JSON") : asDeep + " (broken JSON: " + asBroken + ")";
    };
  };
  return {
      {"/history answer",
       [historyCore](const std::string& deep) {
         auto core = historyCore(deep);
         // Capturing by reference is enough here, since jobErrorOf calls the lambda before it
         // returns.
         return jobErrorOf([&] { (void)fetchHistory(*core, "http://127.0.0.1:8188", "p1"); });
       },
       tooDeep},
      {"/history answer polled by the vision analysis",
       [historyCore](const std::string& deep) {
         auto core = historyCore(deep);
         vt::FakeClock clock;
         return jobErrorOf([&] { (void)pollVisionHistory(*core, clock, "http://127.0.0.1:8188", "p1", {}); });
       },
       tooDeep},
      {"/prompt answer",
       [](const std::string& deep) {
         vt::FakeClock clock;
         // The answer text is handed straight to the parser, so no fake core is needed on this
         // road.
         return jobErrorOf([&] { (void)parseSubmitResponse("{\"node_errors\": " + deep + "}", clock); });
       },
       kSubmitAnswerNotJsonMessage},
      {"/system_stats answer",
       [](const std::string& deep) {
         vt::FakeCoreClient core;
         core.reply("get_comfy_system_stats", CommandReply::text("{\"system\": " + deep + "}"));
         vt::FakeClock clock;
         // This road reports its failure in the returned result instead of throwing, so the error
         // type is what gets compared.
         return testComfyConnection(core, clock, "http://127.0.0.1:8188").error_type;
       },
       kJsonParseErrorCategory},
      {"/object_info answer",
       [](const std::string& deep) {
         vt::FakeCoreClient core;
         core.reply("get_comfy_object_info", CommandReply::text("{\"KSampler\": " + deep + "}"));
         const Result<Json> catalogue = fetchObjectInfo(core, "http://127.0.0.1:8188");
         return catalogue ? std::string("accepted") : catalogue.error();
       },
       std::string(kJsonParseErrorCategory) + ": /object_info"},
      {"websocket text frame",
       [](const std::string& deep) {
         const core::DecodedFrame frame = core::decodeTextFrame("{\"type\": \"executing\", \"data\": " + deep + "}");
         return frame.problem ? std::string(core::frameProblemName(*frame.problem)) : "accepted";
       },
       "not JSON"},
      {"websocket preview metadata",
       [](const std::string& deep) {
         const std::string metadata = "{\"image_type\": \"image/png\", \"x\": " + deep + "}";
         // The frame is a four-byte event type, a four-byte metadata length, the metadata and the
         // image bytes, both numbers big-endian. The length must match the metadata exactly: for
         // the arrays that is 33 + 200,000 + 1 = 200,034. A wrong length could be refused before
         // the JSON is parsed.
         const std::string frame = vt::png::bigEndian32(core::kBinaryPreviewImageWithMetadata) +
                                   vt::png::bigEndian32(static_cast<std::uint32_t>(metadata.size())) + metadata +
                                   vt::png::kSignature;
         const core::DecodedFrame decoded = core::decodeBinaryFrame(frame);
         return decoded.problem ? std::string(core::frameProblemName(*decoded.problem)) : "accepted";
       },
       "not JSON"},
      {"PNG prompt graph", metadataOf("prompt", "3"), "read as broken JSON"},
      {"PNG workflow", metadataOf("workflow", "nodes"), "read as broken JSON"},
      {"PNG Comment", metadataOf("Comment", "prompt"), "read as broken JSON"},
      {"PNG invokeai_metadata", metadataOf("invokeai_metadata", "positive_prompt"), "read as broken JSON"},
      {"PNG parameters", metadataOf("parameters", "sui_image_params"), "read as broken JSON"},
      {"presets import",
       [](const std::string& deep) {
         vt::FakeRandom random({0.5});
         const auto imported = parsePresetImport("{\"presets\": " + deep + "}", {}, kNow, 0, random);
         return imported ? std::string("accepted") : imported.error();
       },
       tooDeep},
      {"config.json",
       [](const std::string& deep) {
         const MemoryLocalStore store{};
         const auto config = configFromReadReply(CommandReply::text("{\"ui\": " + deep + "}"), store);
         // Both a present result and equality with the defaults are needed; an absent or partly
         // read config gives "other".
         return config && *config == defaultConfig() ? std::string("defaults") : std::string("other");
       },
       "defaults"},
      {"generation_history.json",
       [](const std::string& deep) {
         const MemoryLocalStore store{};
         vt::FakeRandom random({0.5});
         const auto load = generationRecordsFromReplies(CommandReply::text("{\"records\": " + deep + "}"),
                                                        CommandReply::text("/data/generation_history.json"), store,
                                                        kNow, random);
         // The warning is returned only if the load also marks the file as one to keep, so the
         // expected text checks both at once.
         return load && load->fileNeedsKeeping ? load->consoleWarning.value_or("") : std::string("not kept");
       },
       "generation metadata file skipped: generation_history.json is not valid JSON"},
      {"stored generation records",
       [](const std::string& deep) {
         const auto store = storeWith(kGenerationRecordsLocalStoreKey, "{\"records\": " + deep + "}");
         vt::FakeRandom random({0.5});
         return generationRecordsFromLocalStore(*store, kNow, random) ? std::string("accepted")
                                                                     : std::string("refused");
       },
       "refused"},
      {"stored UI settings",
       [](const std::string& deep) {
         const auto store = storeWith(kSettingsStoreKey, "{\"version\": 1, \"ui\": " + deep + "}");
         return loadPersistedSettings(*store, nullptr) ? std::string("accepted") : std::string("absent");
       },
       "absent"},
      {"stored presets",
       [](const std::string& deep) {
         const auto store = storeWith(kPresetsKey, "{\"version\": 1, \"presets\": " + deep + "}");
         vt::FakeRandom random({0.5});
         vt::FakeRandom sameRandom({0.5});
         // Only the counts are compared. Each call has its own random source scripted with the
         // same number, so neither uses up the other's values.
         return loadPresets(*store, kNow, 0, random).size() == builtInPresets(kNow, 0, sameRandom).size()
                    ? std::string("built-in presets")
                    : std::string("other");
       },
       "built-in presets"},
      {"stored LoRA add-on overrides",
       [](const std::string& deep) {
         const auto store = storeWith(kLoraAddonOverridesKey, "{\"a.safetensors\": " + deep + "}");
         // The deep value is the only entry in the store, so a count of 0 means it was dropped.
         return std::to_string(loadLoraAddonOverrides(*store, kNow).size());
       },
       "0"},
      {"stored CLIP-missing checkpoints",
       [](const std::string& deep) {
         const auto store = storeWith(kClipMissingCheckpointsKey, "{\"a\": " + deep + "}");
         return std::to_string(loadClipMissingCheckpoints(*store, kNow).size());
       },
       "0"},
      {"stored recent history",
       [](const std::string& deep) { return std::to_string(parseRecentHistory("[" + deep + "]").size()); },
       "0"},
  };
}

TEST(DeepJson, EveryEntryPointRefusesItOnAOneMegabyteStack) {
  // The shapes are built once, on the normal stack; only the outcome function has to manage with
  // the small one.
  const std::string shapes[] = {nestedArrays(), nestedObjects()};
  for (const EntryPoint& entry : entryPoints()) {
    for (const std::string& deep : shapes) {
      // Declared outside the lambda so that the result survives the small-stack run and is
      // compared on the normal stack.
      std::string outcome;
      vt::runOnSmallStack([&] { outcome = entry.outcome(deep); });
      // Two characters are enough to tell the shapes apart, [[ or {", without printing the whole
      // value.
      EXPECT_EQ(outcome, entry.expected) << entry.name << " (" << deep.substr(0, 2) << "…)";
    }
  }
}

}  // namespace
}  // namespace varnook::frontend
