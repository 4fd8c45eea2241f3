#include "core/platform/process_runner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

namespace varnook::core::platform {

namespace {

// The child and everything it starts, killed together.
class ProcessTree {
 public:
#ifdef _WIN32
  ProcessTree() {
    job_ = ::CreateJobObjectW(nullptr, nullptr);
    if (job_) {
      // Closing the last handle (our end, also when we crash) kills the tree.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
  }
  ~ProcessTree() {
    if (job_) ::CloseHandle(job_);
  }
  void prepare(QProcess&) {}
  // The child joins the job as soon as it runs; what it starts later joins
  // with it.
  void adopt(QProcess& process) {
    if (!job_) return;
    HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                 static_cast<DWORD>(process.processId()));
    if (child) {
      ::AssignProcessToJobObject(job_, child);
      ::CloseHandle(child);
    }
  }
  void kill(QProcess& process) {
    if (job_) ::TerminateJobObject(job_, 1);
    process.kill();
  }

 private:
  HANDLE job_ = nullptr;
#else
  ProcessTree() = default;
  // The child leads a new process group, so one signal reaches everything
  // it started.
  void prepare(QProcess& process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
  }
  void adopt(QProcess&) {}
  void kill(QProcess& process) {
    const qint64 pid = process.processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
  }
#endif
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;
};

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
    if (!request.environment.empty()) {
      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
      for (const auto& [name, value] : request.environment) {
        environment.insert(text::toQString(name), text::toQString(value));
      }
      process.setProcessEnvironment(environment);
    }
    ProcessTree tree;
    tree.prepare(process);
    if (stopping_.load()) return Result<ProcessOutcome>::failure("the application is closing");
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return Result<ProcessOutcome>::failure(text::fromQString(process.errorString()));
    tree.adopt(process);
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
        tree.kill(process);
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

std::vector<std::pair<std::string, std::string>> nonInteractiveGitEnvironment() {
  // GIT_TERMINAL_PROMPT: no prompt on a terminal; GCM_INTERACTIVE: the Git
  // Credential Manager of Git for Windows shows no window; GIT_ASKPASS empty
  // so no helper program asks either.
  return {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS", ""}};
}

std::string describeTimeLimit(std::chrono::milliseconds limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return std::to_string(minutes) + "分";
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "秒";
}

std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<QtProcessRunner>(); }

}  // namespace varnook::core::platform
