#include "core/bridge/command_executor.h"

namespace varnook::core {

CommandExecutor::CommandExecutor(CommandBridge bridge) : bridge_(std::move(bridge)) {
  thread_ = std::thread([this] { run(); });
}

CommandExecutor::~CommandExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::future<CommandReply> CommandExecutor::submit(std::string name, Json args, Completion onDone) {
  Job job{std::move(name), std::move(args), {}, std::move(onDone)};
  std::future<CommandReply> future = job.promise.get_future();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return future;
}

void CommandExecutor::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    CommandReply reply = bridge_.dispatch(job.name, job.args);
    if (job.onDone) job.onDone(reply);
    job.promise.set_value(std::move(reply));
  }
}

}  // namespace varnook::core
