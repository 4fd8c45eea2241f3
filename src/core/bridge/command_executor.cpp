#include "core/bridge/command_executor.h"

namespace varnook::core {

CommandExecutor::CommandExecutor(CommandBridge bridge) : CommandExecutor(std::move(bridge), Options{}) {}

CommandExecutor::CommandExecutor(CommandBridge bridge, Options options) : bridge_(std::move(bridge)) {
  startLane(store_, 1);
  startLane(comfy_, std::max(1, options.comfyConcurrency));
  startLane(processes_, 1);
}

CommandExecutor::~CommandExecutor() {
  shutdown();
  for (Lane* lane : {&store_, &comfy_, &processes_}) {
    for (std::thread& t : lane->threads) t.join();
  }
}

void CommandExecutor::startLane(Lane& lane, int threads) {
  for (int i = 0; i < threads; ++i) lane.threads.emplace_back([this, &lane] { runLane(lane); });
}

CommandExecutor::Lane& CommandExecutor::laneFor(const std::string& name) {
  switch (commandLane(name)) {
    case CommandLane::Comfy:
      return comfy_;
    case CommandLane::ChildProcess:
      return processes_;
    case CommandLane::Store:
      break;
  }
  return store_;
}

void CommandExecutor::answer(Job& job, CommandReply reply) {
  if (job.onDone) job.onDone(reply);
  job.promise.set_value(std::move(reply));
}

std::future<CommandReply> CommandExecutor::submit(std::string name, Json args, Completion onDone) {
  return submit(std::move(name), std::move(args), SharedBytes{}, std::move(onDone));
}

std::future<CommandReply> CommandExecutor::submit(std::string name, Json args, SharedBytes bytes, Completion onDone) {
  Lane& lane = laneFor(name);
  Job job{std::move(name), std::move(args), std::move(bytes), {}, std::move(onDone)};
  std::future<CommandReply> future = job.promise.get_future();
  {
    std::unique_lock lock(lane.mutex);
    if (lane.stopping) {
      lock.unlock();
      answer(job, CommandReply::error(kClosingError));
      return future;
    }
    lane.queue.push_back(std::move(job));
  }
  lane.wake.notify_one();
  return future;
}

void CommandExecutor::shutdown() {
  // Tell what is running to give up first, then answer what never started.
  // The store and file lane is the exception: what waits there is a document
  // or an image being written (records, settings, a saved output), local and
  // short, so its lane works through its queue before it stops; later
  // submissions are refused.
  bridge_.context().closing->store(true);
  if (bridge_.context().processes) bridge_.context().processes->stopAll();
  for (Lane* lane : {&store_, &comfy_, &processes_}) {
    std::deque<Job> abandoned;
    {
      std::lock_guard lock(lane->mutex);
      lane->stopping = true;
      if (lane != &store_) abandoned.swap(lane->queue);
    }
    lane->wake.notify_all();
    for (Job& job : abandoned) answer(job, CommandReply::error(kClosingError));
  }
}

void CommandExecutor::runLane(Lane& lane) {
  while (true) {
    Job job;
    {
      std::unique_lock lock(lane.mutex);
      lane.wake.wait(lock, [&lane] { return lane.stopping || !lane.queue.empty(); });
      if (lane.queue.empty()) return;  // stopping and drained
      job = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    answer(job, bridge_.dispatch(job.name, job.args, std::move(job.bytes)));
  }
}

}  // namespace varnook::core
