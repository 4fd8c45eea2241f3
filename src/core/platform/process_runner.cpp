#include "core/platform/process_runner.h"

#include <QProcess>
#include <QStringList>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

namespace varnook::core::platform {

namespace {

class QtProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override {
    QProcess process;
    QStringList arguments;
    arguments.reserve(static_cast<qsizetype>(request.arguments.size()));
    for (const std::string& a : request.arguments) arguments << text::toQString(a);
    process.setProgram(text::toQString(request.program));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (request.workingDirectory) {
      process.setWorkingDirectory(text::toQString(io::pathToUtf8(*request.workingDirectory)));
    }
    if (stopping_.load()) return Result<ProcessOutcome>::failure("the application is closing");
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return Result<ProcessOutcome>::failure(text::fromQString(process.errorString()));
    ProcessOutcome outcome;
    // Wait in short slices so that a time limit or the application's end is
    // noticed soon; a hung git or pip must not hold the core forever.
    const auto started = std::chrono::steady_clock::now();
    while (!process.waitForFinished(100)) {
      if (process.state() == QProcess::NotRunning) break;
      const bool overTime = request.timeLimit.count() > 0 && std::chrono::steady_clock::now() - started >= request.timeLimit;
      if (overTime || stopping_.load()) {
        outcome.timedOut = overTime;
        outcome.stopped = !overTime;
        process.kill();
        process.waitForFinished(-1);
        break;
      }
    }
    outcome.exitCode =
        process.exitStatus() == QProcess::NormalExit && !outcome.timedOut && !outcome.stopped ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    outcome.standardOutput.assign(out.constData(), static_cast<std::size_t>(out.size()));
    outcome.standardError.assign(err.constData(), static_cast<std::size_t>(err.size()));
    return outcome;
  }

  void stopAll() override { stopping_.store(true); }

 private:
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::string describeTimeLimit(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return std::to_string(minutes) + "分";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "秒";
}

std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<QtProcessRunner>(); }

}  // namespace varnook::core::platform
