#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/command_bridge.h"

namespace varnook::core {

// Runs commands off the window's thread, in lanes, so that one kind of slow
// work never holds up another:
//  - store and file commands run one at a time in arrival order (documents
//    are written in the order they were asked for);
//  - ComfyUI HTTP commands run up to `comfyConcurrency` at once, so a history
//    poll never waits behind a 30-second catalogue download or a file write;
//  - child processes (git, pip, the folder chooser) run one at a time on
//    their own, so a long install stalls nothing else.
// Within a lane, commands start in arrival order.
class CommandExecutor {
 public:
  using Completion = std::function<void(const CommandReply&)>;

  struct Options {
    int comfyConcurrency = 4;
  };

  explicit CommandExecutor(CommandBridge bridge);
  CommandExecutor(CommandBridge bridge, Options options);
  ~CommandExecutor();  // shutdown(), then joins

  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // Queues a command. `onDone`, if given, runs on the lane's thread right
  // after the reply is ready.
  std::future<CommandReply> submit(std::string name, Json args, Completion onDone = {});
  // The same with bytes beside the arguments, shared with the command.
  std::future<CommandReply> submit(std::string name, Json args, SharedBytes bytes, Completion onDone = {});

  // The application is closing: commands still queued are answered at once
  // with kClosingError, running children are killed and HTTP exchanges
  // abandoned; later submissions get the same answer. Returns at once.
  void shutdown();

  static constexpr const char* kClosingError = "アプリを終了中のため実行しませんでした。";

 private:
  struct Job {
    std::string name;
    Json args;
    SharedBytes bytes;
    std::promise<CommandReply> promise;
    Completion onDone;
  };

  struct Lane {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
  };

  void startLane(Lane& lane, int threads);
  void runLane(Lane& lane);
  Lane& laneFor(const std::string& name);
  static void answer(Job& job, CommandReply reply);

  CommandBridge bridge_;
  Lane store_;
  Lane comfy_;
  Lane processes_;
};

}  // namespace varnook::core
