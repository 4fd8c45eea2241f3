// The X/Y grid's run over real HTTP against the test ComfyUI server, and the
// grid image it composes.

#include "frontend/generation/xy_grid_run.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/xy_grid_image.h"
#include "support/fake_clock.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::HistoryScript;
using testing::TempDir;
using testing::TestComfyServer;
using testing::ViewImage;

struct GridSink final : GenerationRunSink {
  std::vector<GridProgress> progress;
  std::vector<GridResult> finished;
  std::vector<std::string> logs;
  std::vector<OutputFetchState> previews;
  std::function<void(const GridProgress&)> onProgress;

  void log(LogTone, const std::string&, const std::string& message, std::optional<std::string>) override {
    logs.push_back(message);
  }
  void preview(const OutputFetchState& state) override { previews.push_back(state); }
  void gridProgress(const GridProgress& p) override {
    progress.push_back(p);
    if (onProgress) onProgress(p);
  }
  void gridFinished(const GridResult& result) override { finished.push_back(result); }
};

// Whether any pixel of the rectangle is far from the background.
bool hasInk(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) return true;
    }
  }
  return false;
}

QImage decoded(const ImageBytes& picture) {
  const std::string& bytes = *picture.bytes();
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

class XyGridOverHttp : public ::testing::Test {
 protected:
  XyGridOverHttp() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_unique<BridgeCoreClient>(executor_);
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", cellPng_});
    server_.setDefaultHistory(HistoryScript::finished(
        Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", cellPng_}})}}, 1));
    input_.apiUrl = server_.baseUrl();
    input_.positivePrompt = "a red fox";
    input_.negativePrompt = "blurry";
    input_.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
    input_.settings.seed = -1;
    input_.settings.width = 512;
    input_.settings.height = 768;
  }

  GridPlan plan(GridRequest request) {
    Result<GridPlan> made = planGrid(request, gridBaseOf(input_), 31337);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  GenerationRunOutcome run(const GridPlan& grid, const StopSignal& stopAfter) {
    GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
    return runXyGrid(context, input_, grid, stopAfter, sink_);
  }

  static Json samplerInputs(const Json& prompt) {
    for (const auto& [id, node] : prompt.items()) {
      if (node.value("class_type", "") == "KSampler") return node["inputs"];
    }
    return Json();
  }

  const std::string cellPng_ = testing::solidPngBytes(64, 96, QColor(40, 160, 90));
  TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> core_;
  testing::FakeClock clock_;
  std::shared_ptr<Random> random_ = systemRandom();
  MemoryRecentHistoryStore history_;
  GridSink sink_;
  GenerationRunInput input_;
};

// A 3 × 2 grid: six jobs in row order with the cell's values and one seed,
// six records that know their cell, the grid image and the manifest saved
// side by side in the output folder.
TEST_F(XyGridOverHttp, runsEveryCellThenSavesTheLabelledGridAndItsManifest) {
  TempDir out;
  input_.outputDirectory = out.path().string();
  input_.autosave = true;
  StopSignal never;
  const GenerationRunOutcome outcome =
      run(plan({{GridAxisKind::Steps, "10-30 [3]"}, GridAxisInput{GridAxisKind::Cfg, "5, 7.5"}}), never);

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 6u);
  const std::vector<std::pair<int, double>> expected{{10, 5}, {20, 5}, {30, 5}, {10, 7.5}, {20, 7.5}, {30, 7.5}};
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const Json inputs = samplerInputs(accepted[i].prompt);
    EXPECT_EQ(inputs["steps"], expected[i].first) << i;
    EXPECT_EQ(inputs["cfg"], expected[i].second) << i;
    EXPECT_EQ(inputs["seed"], 31337) << i;
  }
  ASSERT_EQ(outcome.records.size(), 6u);
  ASSERT_EQ(outcome.entries.size(), 6u);
  ASSERT_TRUE(outcome.entries.back().snapshot.has_value());
  const GenerationSnapshot& last = *outcome.entries.back().snapshot;
  EXPECT_EQ(last.source, "grid");
  ASSERT_TRUE(last.grid.has_value());
  EXPECT_EQ(*last.grid, (GridCellPlace{3, 2, "30", "7.5"}));
  EXPECT_EQ(last.compareGroupId.value_or("").rfind("grid-", 0), 0u);
  // The cell's place survives the stored form.
  EXPECT_EQ(Json(last).get<GenerationSnapshot>().grid, last.grid);

  ASSERT_TRUE(outcome.manifest.has_value());
  const Json& manifest = *outcome.manifest;
  EXPECT_EQ(manifest["compareType"], "xy_grid");
  EXPECT_EQ(manifest["axes"]["x"]["axis"], "steps");
  EXPECT_EQ(manifest["axes"]["x"]["values"], Json({"10", "20", "30"}));
  EXPECT_EQ(manifest["axes"]["y"]["label"], "CFG");
  EXPECT_EQ(manifest["columns"], 3);
  EXPECT_EQ(manifest["rows"], 2);
  ASSERT_EQ(manifest["cells"].size(), 6u);
  EXPECT_EQ(manifest["cells"][4]["x"], 2);
  EXPECT_EQ(manifest["cells"][4]["y"], 2);
  EXPECT_EQ(manifest["cells"][4]["status"], "completed");
  EXPECT_EQ(manifest["cells"][4]["outputs"][0]["promptId"], accepted[4].promptId);
  EXPECT_EQ(manifest["cells"][4]["outputs"][0]["status"], "saved");
  EXPECT_TRUE(manifest["failures"].empty());
  ASSERT_TRUE(outcome.manifestPath.has_value());
  EXPECT_EQ(std::filesystem::path(*outcome.manifestPath).filename().string().rfind("xy_grid_manifest_", 0), 0u);
  EXPECT_EQ(std::filesystem::path(*outcome.manifestPath).parent_path(), out.path());

  // The grid image: saved, the size the manifest gives, labels in both strips,
  // the cells' own colour inside the cells.
  ASSERT_EQ(sink_.finished.size(), 1u);
  const GridResult& grid = sink_.finished.front();
  ASSERT_EQ(grid.image.save.status, ImageSaveStatus::Saved);
  EXPECT_EQ(manifest["gridImage"]["savedPath"], grid.image.save.fullPath);
  const QImage saved(QString::fromStdString(grid.image.save.fullPath));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.width(), manifest["gridImage"]["width"].get<int>());
  EXPECT_EQ(saved.height(), manifest["gridImage"]["height"].get<int>());
  EXPECT_TRUE(hasInk(saved, QRect(saved.width() / 3, 0, saved.width() / 3, saved.height() / 12)));
  EXPECT_TRUE(hasInk(saved, QRect(0, saved.height() / 4, saved.width() / 12, saved.height() / 2)));
  const QColor centre = saved.pixelColor(saved.width() - saved.width() / 6, saved.height() - saved.height() / 4);
  EXPECT_EQ(centre, QColor(40, 160, 90));
  // The preview ends on the grid, so that its full-size view opens it.
  ASSERT_FALSE(sink_.previews.empty());
  ASSERT_TRUE(sink_.previews.back().image.has_value());
  EXPECT_EQ(sink_.previews.back().image->save.fullPath, grid.image.save.fullPath);
  EXPECT_EQ(sink_.previews.back().images.size(), 6u);
  EXPECT_EQ(sink_.progress.back().status, GridRunStatus::Completed);
  EXPECT_EQ(sink_.progress.back().summary, "X/Yグリッド完了: 成功 6 / 失敗 0 / 6セル");
}

// Stop after the current cell: the cell running finishes, the others are
// never sent; the grid of what ran is still made, and nothing is saved
// without an output folder.
TEST_F(XyGridOverHttp, stopAfterTheCurrentCellKeepsWhatRan) {
  StopSignal stopAfter;
  std::vector<std::string> cellsSeen;
  sink_.onProgress = [&](const GridProgress& p) {
    if (p.status == GridRunStatus::Running) cellsSeen.push_back(gridCellText(p));
    if (p.currentCell == 2 && p.completedCells == 1) stopAfter.requestStop();
  };
  const GenerationRunOutcome outcome =
      run(plan({{GridAxisKind::Sampler, "euler, dpmpp_2m"}, GridAxisInput{GridAxisKind::Seed, "1, 2"}}), stopAfter);

  EXPECT_EQ(outcome.status, PanelStatus::Stopped);
  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);
  EXPECT_EQ(cellsSeen.front(), "セル 1/4");
  const Json& cells = (*outcome.manifest)["cells"];
  EXPECT_EQ(cells[1]["status"], "completed");
  EXPECT_EQ(cells[2]["status"], "not_run");
  EXPECT_EQ(cells[3]["status"], "not_run");
  EXPECT_FALSE(outcome.manifestPath.has_value());
  ASSERT_EQ(sink_.finished.size(), 1u);
  EXPECT_EQ(sink_.finished.front().image.save.status, ImageSaveStatus::NotSaved);
  EXPECT_FALSE(decoded(sink_.finished.front().image.picture).isNull());
  EXPECT_EQ(sink_.progress.back().summary, "X/Yグリッドを停止しました: 成功 2 / 失敗 0 / 4セル");
  EXPECT_NE(std::find(sink_.logs.begin(), sink_.logs.end(), "xy grid stopped after current"), sink_.logs.end());
}

// A cell that ComfyUI refuses fails alone: the grid goes on, the manifest
// names it, its place in the image stays empty.
TEST_F(XyGridOverHttp, aFailedCellIsNotedAndTheGridGoesOn) {
  server_.queuePromptOutcome(testing::PromptOutcome::accept());
  server_.queuePromptOutcome(testing::PromptOutcome::withNodeErrors(Json{{"4", {{"errors", Json::array()}}}}));
  StopSignal never;
  const GenerationRunOutcome outcome = run(plan({{GridAxisKind::Denoise, "0.4-1 [3]"}, std::nullopt}), never);

  EXPECT_EQ(outcome.status, PanelStatus::Submitted);
  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);  // the refused one is not among them
  EXPECT_EQ(outcome.entries.size(), 2u);
  const Json& manifest = *outcome.manifest;
  ASSERT_EQ(manifest["failures"].size(), 1u);
  EXPECT_EQ(manifest["failures"][0]["x"], 2);
  EXPECT_EQ(manifest["failures"][0]["xValue"], "0.7");
  EXPECT_EQ(manifest["cells"][1]["status"], "failed");
  EXPECT_EQ(manifest["rows"], 1);
  EXPECT_EQ(outcome.errorText, "X/Yグリッド完了: 成功 2 / 失敗 1 / 3セル");
  ASSERT_EQ(sink_.finished.size(), 1u);
  EXPECT_EQ(sink_.finished.front().rows, 1);
}

// Every cell runs in the grid image at a common size, whatever its own size;
// the label strips hold the axis names and values; a missing cell stays
// empty; the canvas stays within its budget however many cells there are.
TEST(GridImage, cellsShareOneSizeAndTheEdgesCarryTheLabels) {
  GridImageInput in;
  in.xTitle = "Steps";
  in.yTitle = "Prompt S/R";
  in.columnLabels = {"10", "20"};
  in.rowLabels = {"red", "blue"};
  in.aspect = 1.0;
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  in.cells = {ImageBytes::fromFile("image/png", shareBytes(testing::solidPngBytes(300, 300, colours[0]))),
              ImageBytes::fromFile("image/png", shareBytes(testing::solidPngBytes(40, 40, colours[1]))),
              ImageBytes::fromFile("image/png", shareBytes(testing::solidPngBytes(1000, 1000, colours[2]))),
              ImageBytes()};
  const Result<GridImage> grid = composeGridImage(in);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->decodedCells, 3);
  EXPECT_EQ(grid->cellWidth, kMaxGridCellSide);
  EXPECT_EQ(grid->cellWidth, grid->cellHeight);
  const QImage& image = grid->image;
  EXPECT_EQ(image.width(), grid->leftStrip + 2 * grid->cellWidth + 3 * 4);
  EXPECT_EQ(image.height(), grid->topStrip + 2 * grid->cellHeight + 3 * 4);
  EXPECT_TRUE(hasInk(image, QRect(grid->leftStrip, 0, image.width() - grid->leftStrip, grid->topStrip)));
  EXPECT_TRUE(hasInk(image, QRect(0, grid->topStrip, grid->leftStrip, image.height() - grid->topStrip)));
  const auto centre = [&](int c, int r) {
    return image.pixelColor(grid->leftStrip + 4 + c * (grid->cellWidth + 4) + grid->cellWidth / 2,
                            grid->topStrip + 4 + r * (grid->cellHeight + 4) + grid->cellHeight / 2);
  };
  EXPECT_EQ(centre(0, 0), QColor(Qt::red));
  EXPECT_EQ(centre(1, 0), QColor(Qt::green));  // a small picture grows to the common size
  EXPECT_EQ(centre(0, 1), QColor(Qt::blue));
  EXPECT_NE(centre(1, 1), QColor(Qt::blue));
  // Without a Y axis there is no left label strip to speak of.
  GridImageInput row = in;
  row.yTitle.clear();
  row.rowLabels = {""};
  row.cells.resize(2);
  const Result<GridImage> single = composeGridImage(row);
  ASSERT_TRUE(single);
  EXPECT_LT(single->leftStrip, grid->leftStrip);
  // Cells are not drawn larger than they were generated.
  row.nativeSide = 256;
  const Result<GridImage> native = composeGridImage(row);
  ASSERT_TRUE(native);
  EXPECT_EQ(native->cellWidth, 256);
  // Labels that do not match the cells are refused.
  row.cells.resize(3);
  EXPECT_FALSE(composeGridImage(row));
  // A hundred cells: within the canvas budget.
  GridImageInput many;
  many.xTitle = "Seed";
  many.yTitle = "CFG";
  for (int i = 0; i < 10; ++i) {
    many.columnLabels.push_back(std::to_string(i));
    many.rowLabels.push_back(std::to_string(i));
  }
  many.cells.resize(100);
  const Result<GridImage> big = composeGridImage(many);
  ASSERT_TRUE(big);
  EXPECT_LE(std::int64_t{big->cellWidth} * big->cellHeight * 100, kMaxGridCanvasPixels);
}

}  // namespace
}  // namespace varnook::frontend
