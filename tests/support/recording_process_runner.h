#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/launcher.h"
#include "core/platform/process_runner.h"

namespace varnook::testing {

// A process runner that starts nothing: it records each request and answers
// the queued outcomes in order (an empty queue answers "cannot start").
class RecordingProcessRunner final : public core::platform::ProcessRunner {
 public:
  std::vector<core::platform::ProcessRequest> requests;
  std::deque<Result<core::platform::ProcessOutcome>> answers;
  // Runs for each request before it is answered: what the child would
  // have left behind (a half-cloned folder).
  std::function<void(const core::platform::ProcessRequest&)> onRun;

  void answerExit(int code, std::string out = {}, std::string err = {}) {
    answers.push_back(core::platform::ProcessOutcome{code, std::move(out), std::move(err)});
  }
  void answerCannotStart(std::string why) {
    answers.push_back(Result<core::platform::ProcessOutcome>::failure(std::move(why)));
  }

  Result<core::platform::ProcessOutcome> run(const core::platform::ProcessRequest& request) override {
    requests.push_back(request);
    if (onRun) onRun(request);
    if (answers.empty()) return Result<core::platform::ProcessOutcome>::failure("not scripted");
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

// A launcher that records what would have been started and answers the
// queued status (success when nothing is queued).
class RecordingLauncher final : public core::platform::Launcher {
 public:
  struct Launch {
    std::string program;  // "shell-open" for the shell's open operation
    std::vector<std::string> arguments;
    bool operator==(const Launch&) const = default;
  };
  std::vector<Launch> launches;
  std::deque<Status> answers;

  Status startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    launches.push_back({program, arguments});
    return next();
  }
  Status shellOpen(const std::filesystem::path& file) override {
    launches.push_back({"shell-open", {file.string()}});
    return next();
  }

 private:
  Status next() {
    if (answers.empty()) return okStatus();
    Status s = std::move(answers.front());
    answers.pop_front();
    return s;
  }
};

}  // namespace varnook::testing
