#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "cli/cli.h"
#include "base/io/file_io.h"
#include "base/json_writer.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/services/clock.h"

namespace varnook::cli {

namespace {

// Output is written in pieces of about this size rather than line by line.
constexpr std::size_t kOutputChunk = 64u * 1024u;
// One reader per core, this thread included: with the files in the page
// cache reading is parsing, and more threads than cores only add switching.
constexpr unsigned kMaxWorkers = 16;

struct FileOutcome {
  std::string line;
  bool failed = false;
};

FileOutcome readOne(const std::string& file, int indent) {
  frontend::ExtractionResult result;
  try {
    result = frontend::readImageMetadata(io::pathFromUtf8(file));
  } catch (const std::exception& e) {  // the reader catches its own; this is path conversion and memory
    result = frontend::readerDefaultResult(frontend::systemClock()->now());
    result.status = frontend::ExtractionStatus::Failed;
    result.warnings.emplace_back(e.what());
  }
  std::string line;
  if (indent < 0) {
    appendCompactJson(line, frontend::toJson(result));
  } else {
    line = dumpJson(frontend::toJson(result), indent);
  }
  line += '\n';
  return {std::move(line), result.status == frontend::ExtractionStatus::Failed};
}

// Reads the files on this thread and a small pool of threads owned by this
// call, and writes their lines in input order: whenever this thread has
// read a file it writes out every line that is ready, so it waits only at
// the end, for lines still being read.
bool readAll(const std::vector<std::string>& files, int indent, std::ostream& out) {
  // The cores this process may use (its affinity), not every core of the machine.
  const unsigned cores = static_cast<unsigned>(std::max(1, QThread::idealThreadCount()));
  const auto helperCount =
      static_cast<unsigned>(std::min<std::size_t>({files.size() - 1, std::size_t{cores} - 1, kMaxWorkers - 1}));

  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t awaited = files.size();  // the line this thread sleeps for, if any; guarded by `mutex`
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandon{false};

  const auto store = [&](std::size_t i, FileOutcome outcome) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      wake = i == awaited;
    }
    if (wake) ready.notify_one();
  };

  std::vector<std::thread> helpers;
  helpers.reserve(helperCount);
  for (unsigned h = 0; h < helperCount; ++h) {
    helpers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size() && !abandon; i = next++) store(i, readOne(files[i], indent));
    });
  }

  bool anyFailed = false;
  std::string buffer;
  std::size_t written = 0;
  // Moves the ready lines at the front into the buffer; with `wait`, sleeps
  // until the next one is there.
  const auto drain = [&](bool wait) {
    std::unique_lock lock(mutex);
    while (written < files.size()) {
      if (!outcomes[written]) {
        if (!wait) return;
        awaited = written;
        ready.wait(lock, [&] { return outcomes[written].has_value(); });
      }
      anyFailed = anyFailed || outcomes[written]->failed;
      buffer += outcomes[written]->line;
      outcomes[written].reset();
      ++written;
    }
  };
  try {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      store(i, readOne(files[i], indent));
      drain(false);
      if (buffer.size() >= kOutputChunk) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
      }
    }
    drain(true);
  } catch (...) {
    abandon = true;
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  for (std::thread& helper : helpers) helper.join();
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  out.flush();
  return anyFailed;
}

int runMetadata(CliEnvironment& env, const std::vector<std::string>& args) {
  bool jsonLines = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--jsonl") {
      jsonLines = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) throw UsageError{"expected one or more image files"};
  // Several files always print one line each, so the output stays parseable.
  if (files.size() > 1) jsonLines = true;
  const bool anyFailed = readAll(files, jsonLines ? -1 : 2, env.out());
  return anyFailed ? kExitFailed : kExitOk;
}

const CliRegistration registration{
    {"metadata", "metadata [--jsonl] <image>...",
     "Reads the prompt and settings from image metadata and prints the extraction result (one JSON line per file "
     "with --jsonl or several files). Files are read in parallel; lines keep the order of the arguments.",
     runMetadata}};

}  // namespace

}  // namespace varnook::cli
