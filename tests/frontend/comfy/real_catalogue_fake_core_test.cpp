/*
 * Runs the ComfyUI connection test against recorded /object_info answers served by a fake core
 * client, so no network is needed. Each parameter is one recorded file with the lists expected
 * from it. The file's text goes through testComfyConnection, whose status is checked list by list,
 * and is then parsed and passed to evaluateObjectInfo, whose status must equal the first.
 */
#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "frontend/comfy/connection_check.h"
#include "real_catalogues.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::ExpectedList;
using testing::RealCatalogue;

// The ASSERT ends only this helper, not the calling test, so the remaining lists are still checked
// after a size mismatch. The early return keeps front() and back() off an empty vector.
void expectList(const std::vector<std::string>& actual, const ExpectedList& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.count) << what;
  if (expected.count == 0) return;
  EXPECT_EQ(actual.front(), expected.first) << what;
  EXPECT_EQ(actual.back(), expected.last) << what;
}

class RealCatalogueThroughFakeCore : public ::testing::TestWithParam<RealCatalogue> {};

// The streamed reading of the text and the evaluation of the parsed document
// must agree on real answers, and both must find the expected lists.
TEST_P(RealCatalogueThroughFakeCore, StreamedAndParsedReadingsAgree) {
  if (!testing::haveSharedDir()) GTEST_SKIP() << "shared material absent";
  const RealCatalogue& c = GetParam();
  const auto text = io::readWholeFile(testing::sharedDir() / "comfy_object_info" / c.file);
  ASSERT_TRUE(text) << text.error();

  testing::FakeCoreClient core;
  testing::FakeClock clock;
  // Both replies have to be in place before testComfyConnection runs.
  core.reply("get_comfy_system_stats", CommandReply::text("{}"));
  core.reply("get_comfy_object_info", CommandReply::text(*text));
  const ConnectionStatus s = testComfyConnection(core, clock, "http://127.0.0.1:8188");

  EXPECT_EQ(s.last_status, ConnectionState::Success);
  // The 7 counts required nodes only: it is the same for every catalogue, although 13 or 11
  // optional nodes are present as well.
  EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
  // The comparison is order-sensitive: required classes come first, then the optional ones in the
  // catalogue's order.
  std::vector<std::string> available = requiredNodeClasses();
  available.insert(available.end(), c.optionalPresent.begin(), c.optionalPresent.end());
  EXPECT_EQ(s.available_nodes, available);
  expectList(s.sampler_options, c.samplers, "samplers");
  expectList(s.scheduler_options, c.schedulers, "schedulers");
  expectList(s.checkpoint_options, c.checkpoints, "checkpoints");
  expectList(s.diffusion_model_options, c.diffusionModels, "diffusion models");
  expectList(s.text_encoder_options, c.textEncoders, "text encoders");
  expectList(s.vae_options, c.vaes, "vaes");
  expectList(s.lora_options, c.loras, "loras");
  expectList(s.upscale_model_options, c.upscaleModels, "upscale models");
  expectList(s.controlnet_options, c.controlNets, "controlnets");

  ConnectionStatus fromDocument = evaluateObjectInfo(Json::parse(*text));
  // evaluateObjectInfo sees only the document, so the time and duration of the check are copied
  // over before whole statuses are compared.
  fromDocument.last_checked_at = s.last_checked_at;
  fromDocument.last_response_ms = s.last_response_ms;
  EXPECT_EQ(fromDocument, s);
}

INSTANTIATE_TEST_SUITE_P(FourRealAnswers, RealCatalogueThroughFakeCore, ::testing::ValuesIn(testing::realCatalogues()),
                         [](const ::testing::TestParamInfo<RealCatalogue>& info) {
                           std::string name;
                           // Takes the text between "real_" (5 characters) and the next underscore
                           // and drops whatever is not alphanumeric, since gtest allows no hyphens
                           // in test names: real_ab-c_x.json gives abc. Two files sharing that
                           // part would produce duplicate names.
                           for (char ch : info.param.file.substr(5, info.param.file.find('_', 5) - 5)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name.push_back(ch);
                           }
                           return name;
                         });

}  // namespace
}  // namespace varnook::frontend
