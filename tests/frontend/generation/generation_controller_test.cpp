// The generation controller on the UI thread: its runs go through the task
// runner, so the UI thread itself never waits on the network, writes a file
// or the history store.

#include <gtest/gtest.h>

#include <QThread>
#include <mutex>
#include <set>
#include <thread>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/generation_controller.h"
#include "support/fake_clock.h"
#include "support/picture_bytes.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::FakeRandom;
using testing::HistoryScript;
using testing::pumpUntil;
using testing::TempDir;
using testing::TestComfyServer;
using testing::ViewImage;

// Every command (network, file write) notes the thread that asked for it.
class ThreadNotingCoreClient final : public CoreClient {
 public:
  explicit ThreadNotingCoreClient(std::shared_ptr<core::CommandExecutor> executor) : executor_(std::move(executor)) {}
  std::future<CommandReply> invoke(const std::string& name, Json args) override {
    // Noted before the submit, on the caller's own thread. Noting inside the command would record
    // the thread that executes it, which says nothing about who asked.
    note(name);
    return executor_->submit(name, std::move(args));
  }
  std::future<CommandReply> invokeWithBytes(const std::string& name, Json args, SharedBytes bytes) override {
    note(name);
    return executor_->submit(name, std::move(args), std::move(bytes));
  }
  // Gives the distinct command names asked for on one thread, so a failed comparison shows which
  // commands were at fault. An empty set means that the thread asked for none.
  std::set<std::string> calledFrom(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [t, name] : calls_) {
      if (t == thread) out.insert(name);
    }
    return out;
  }
  std::size_t callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 protected:
  std::future<CommandReply> invokeWithCompletion(const std::string& name, Json args,
                                                 std::function<void(const CommandReply&)> onDone) override {
    // Commands with a completion callback go through this separate path, so they need their own
    // note; without it such a call from the UI thread would go unnoticed.
    note(name);
    return executor_->submit(name, std::move(args), std::move(onDone));
  }

 private:
  void note(const std::string& name) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::this_thread::get_id(), name);
  }
  std::shared_ptr<core::CommandExecutor> executor_;
  // Guards calls_, which task threads append to while the test reads it. It is mutable so that the
  // const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::string>> calls_;
};

// Keeps its entries in memory and remembers which threads called add. Calls to load and clear pass
// straight through and are not recorded.
class ThreadNotingHistory final : public RecentHistoryStore {
 public:
  Result<std::vector<HistoryEntry>> load() const override { return inner_.load(); }
  Status add(const std::vector<HistoryEntry>& entries) override {
    {
      // The inner block releases the lock before the store is written, so the mutex covers only
      // the set of thread ids.
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    return inner_.add(entries);
  }
  Status clear() override { return inner_.clear(); }
  bool writtenFrom(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return threads_.count(thread) > 0;
  }
  bool written() const {
    std::lock_guard lock(mutex_);
    return !threads_.empty();
  }

 private:
  MemoryRecentHistoryStore inner_;
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

class GenerationControllerTest : public ::testing::Test {
 protected:
  GenerationControllerTest() {
    // Only the 8-byte signature is PNG and the rest is plain text. That will do for downloading
    // and saving, but a test that needs a decodable picture must supply its own.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", png});
    // Any prompt without a script of its own ends with this one image, listed under node "9".
    server_.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", png}})}}, 2));
    core::CommandContext context;
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_shared<ThreadNotingCoreClient>(executor_);
    services_.core = core_;
    services_.clock = std::make_shared<FakeClock>();
    services_.random = std::make_shared<FakeRandom>(std::vector<double>{0.4, 0.7});
    services_.tasks = std::make_shared<TaskRunner>();
    services_.history = history_;
    environment_.apiUrl = server_.baseUrl();
    environment_.connectionStatus = ConnectionState::Success;
    environment_.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
    environment_.positivePrompt = "a quiet harbour";
    environment_.negativePrompt = "blurry";
    environment_.outputDirectory = out_.path().string();
    environment_.autosave = true;
  }

  ~GenerationControllerTest() override {
    // Tasks are stopped before the executor because a run still in progress submits its commands
    // to it.
    services_.tasks->shutdown();
    executor_->shutdown();
  }

  // Declared first and so destroyed last: the server outlives the services and the core client
  // that talk to it.
  TestComfyServer server_;
  TempDir out_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::shared_ptr<ThreadNotingCoreClient> core_;
  std::shared_ptr<ThreadNotingHistory> history_ = std::make_shared<ThreadNotingHistory>();
  GenerationServices services_;
  GenerationEnvironment environment_;
};

TEST_F(GenerationControllerTest, aRunNeverMakesTheUiThreadWaitOnTheNetworkOrAFile) {
  GenerationController controller(services_);
  controller.setEnvironment(environment_);
  WorkflowSettings settings = controller.panel().settings;
  // Two images per run, which is why outputs, recent entries and records are each expected to
  // number 2 below.
  settings.generate_count = 2;
  controller.updateSettings(settings);

  controller.generate();
  // The status changes within the generate call itself, before any event has been processed.
  EXPECT_EQ(controller.panel().status, PanelStatus::Submitting);
  // The test thread plays the UI thread, so it has to keep processing events while it waits; the
  // run's results reach the controller through them.
  ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 20000));

  EXPECT_EQ(controller.panel().status, PanelStatus::Submitted) << controller.panel().errorText;
  EXPECT_EQ(controller.output().outputs.size(), 2u);
  EXPECT_EQ(controller.output().recent.size(), 2u);
  EXPECT_EQ(controller.output().records.size(), 2u);
  EXPECT_EQ(controller.output().preview.status, OutputStatus::Completed);
  EXPECT_EQ(controller.output().outputs[0].save.status, ImageSaveStatus::Saved);

  const auto uiThread = std::this_thread::get_id();
  // Without this check the next one would also pass if no command had been sent at all. The
  // history assertions pair up in the same way.
  EXPECT_GT(core_->callCount(), 0u);
  EXPECT_EQ(core_->calledFrom(uiThread), std::set<std::string>{});
  EXPECT_TRUE(history_->written());
  EXPECT_FALSE(history_->writtenFrom(uiThread));
}

TEST_F(GenerationControllerTest, blockersStopGenerateBeforeAnythingIsSent) {
  // Changed before setEnvironment hands the environment over; everything else in it would allow a
  // run, so the failed connection is the only blocker reported.
  environment_.connectionStatus = ConnectionState::Failure;
  GenerationController controller(services_);
  std::vector<std::string> toasts;
  QObject::connect(&controller, &GenerationController::toast,
                   [&](const std::string& message, int) { toasts.push_back(message); });
  controller.setEnvironment(environment_);
  controller.generate();
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(controller.panel().status, PanelStatus::Idle);
  ASSERT_FALSE(toasts.empty());
  EXPECT_EQ(toasts.back(), kConnectionFailedBlocker);
  EXPECT_EQ(controller.connectionBlockers(), std::vector<std::string>{kConnectionFailedBlocker});
  EXPECT_EQ(server_.requestsTo("/prompt").size(), 0u);
}

// The panel's Stop during an X/Y grid: the cell being waited for finishes,
// no further cell is sent, and the grid of what ran is still made.
TEST_F(GenerationControllerTest, stopDuringAGridEndsItAfterTheCurrentCell) {
  // A known id for the first prompt lets the handler below recognise the first cell.
  server_.queuePromptOutcome(testing::PromptOutcome::accept("cell-1"));
  // A real 32x48 picture, unlike the fixture's default bytes, since the finished cells are put
  // together into a grid image.
  const ViewImage cell{"cell_00001_.png", "", "output", testing::solidPngBytes(32, 48, QColor(90, 120, 200))};
  server_.addViewImage(cell);
  server_.scriptHistory("cell-1", HistoryScript::finished(Json{{"9", testing::imageOutputs({cell})}}, 8));
  services_.clock = systemClock();  // real waits: the first cell takes a while
  services_.pollInterval = std::chrono::milliseconds(40);
  GenerationController controller(services_);
  controller.setEnvironment(environment_);
  std::vector<std::string> toasts;
  QObject::connect(&controller, &GenerationController::toast,
                   [&](const std::string& message, int) { toasts.push_back(message); });
  bool stopped = false;
  // Stop is requested from inside a state change, at the moment the first cell is being polled.
  // The flag is set before stop() is called, so a further stateChanged raised by it can't request
  // the stop twice.
  QObject::connect(&controller, &GenerationController::stateChanged, [&] {
    if (!stopped && controller.output().preview.status == OutputStatus::Polling &&
        controller.output().preview.promptId == "cell-1") {
      stopped = true;
      controller.stop();
    }
  });
  // Three step values and no second axis make 3 x 1 = 3 cells.
  GridRequest request{{GridAxisKind::Steps, "10, 20, 30"}, std::nullopt};
  // rfind with position 0 tests for a prefix, so only the cell count is pinned down and the
  // estimate after it may vary.
  EXPECT_EQ(controller.gridSummary(request).rfind("3セル · 約", 0), 0u) << controller.gridSummary(request);
  controller.gridGenerate(request);
  EXPECT_EQ(controller.panel().gridProgress.totalCells, 3);
  ASSERT_TRUE(pumpUntil([&] { return !controller.running(); }, 20000));

  EXPECT_TRUE(stopped);
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);
  // The two states differ on purpose: the panel reports the stop, while the grid progress is
  // Completed with 1 of 3 cells done.
  EXPECT_EQ(controller.panel().status, PanelStatus::Stopped);
  EXPECT_EQ(controller.panel().gridProgress.status, GridRunStatus::Completed);
  EXPECT_EQ(controller.panel().gridProgress.completedCells, 1);
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "現在のセルの完了後にX/Yグリッドを停止します。"), toasts.end());
  ASSERT_TRUE(controller.output().grid.has_value());
  // The grid keeps the 3 planned columns although a single cell has run.
  EXPECT_EQ(controller.output().grid->columns, 3);
  EXPECT_EQ(controller.output().records.size(), 1u);
}

// The controller goes away while its run waits on ComfyUI: shutting the
// runner down ends the run, and nothing reaches the dead controller.
TEST_F(GenerationControllerTest, aControllerDestroyedMidRunIsLeftAlone) {
  // So many polls are needed before this history finishes that the run is still waiting when the
  // controller is destroyed.
  server_.setDefaultHistory(HistoryScript{1000000, Json::object()});
  services_.clock = systemClock();  // real waits, so the run is still polling
  auto controller = std::make_unique<GenerationController>(services_);
  controller->setEnvironment(environment_);
  controller->generate();
  // Waits until the server has seen three requests, which proves the run is under way; destroying
  // the controller earlier might test only a run that had barely begun.
  ASSERT_TRUE(server_.waitForRequests(3, std::chrono::seconds(10)));
  controller.reset();
  // The order is the point: the controller goes first, then the runner ends the run, and pumping
  // events afterwards delivers whatever was still queued, so a callback into the dead controller
  // would show up here.
  services_.tasks->shutdown();
  testing::pumpEvents();
  EXPECT_EQ(services_.tasks->activeCount(), 0);
}

}  // namespace
}  // namespace varnook::frontend
