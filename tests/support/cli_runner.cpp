/*
 * Starts the command-line program as a child process, feeds it and collects its exit code and both
 * output streams.
 */
#include "support/cli_runner.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace varnook::testing {

CliRun runCli(const std::vector<std::string>& args, const std::string& stdinText, const std::vector<std::string>& env) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : env) {
    const auto eq = entry.find('=');
    // Splits at the first equals sign only, so "A=b=c" sets A to "b=c".
    environment.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
  }
  process.setProcessEnvironment(environment);
  QStringList list;
  for (const std::string& a : args) list << QString::fromUtf8(a.c_str());
  process.start(QString::fromUtf8(VARNOOK_CLI_PATH), list);
  CliRun run;
  // The result still holds its defaults here: exit code -1 and no output.
  if (!process.waitForStarted(10000)) return run;
  if (!stdinText.empty()) process.write(stdinText.data(), static_cast<qint64>(stdinText.size()));
  // Closed even when nothing was written, since a child reading to the end of its input would
  // otherwise wait.
  process.closeWriteChannel();
  process.waitForFinished(60000);
  // A crash has no exit code of its own and is given as -1.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

}  // namespace varnook::testing
