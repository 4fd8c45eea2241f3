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
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) return Result<ProcessOutcome>::failure(text::fromQString(process.errorString()));
    process.waitForFinished(-1);
    ProcessOutcome outcome;
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    outcome.standardOutput.assign(out.constData(), static_cast<std::size_t>(out.size()));
    outcome.standardError.assign(err.constData(), static_cast<std::size_t>(err.size()));
    return outcome;
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<QtProcessRunner>(); }

}  // namespace varnook::core::platform
