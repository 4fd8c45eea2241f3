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
// One reader per core: with the files in the page cache reading is parsing,
// and more threads than cores only add switching.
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
    result.status = "failed";
    result.warnings.emplace_back(e.what());
  }
  std::string line;
  if (indent < 0) {
    appendCompactJson(line, frontend::toJson(result));
  } else {
    line = dumpJson(frontend::toJson(result), indent);
  }
  line += '\n';
  return {std::move(line), result.status == "failed"};
}

// Reads the files on a small pool of threads owned by this call and writes
// their lines in input order as soon as each next one is ready.
bool readAll(const std::vector<std::string>& files, int indent, std::ostream& out) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto workerCount = static_cast<unsigned>(std::min<std::size_t>({files.size(), cores, kMaxWorkers}));

  std::vector<std::optional<FileOutcome>> outcomes(files.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t awaited = 0;  // the line the writer waits for; guarded by `mutex`
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandon{false};

  std::vector<std::thread> workers;
  workers.reserve(workerCount);
  for (unsigned w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size() && !abandon; i = next++) {
        FileOutcome outcome = readOne(files[i], indent);
        bool wake = false;
        {
          std::lock_guard lock(mutex);
          outcomes[i] = std::move(outcome);
          wake = i == awaited;
        }
        // Only the line the writer waits for is worth a wake-up.
        if (wake) ready.notify_one();
      }
    });
  }

  bool anyFailed = false;
  std::string buffer;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileOutcome outcome;
      {
        std::unique_lock lock(mutex);
        awaited = i;
        ready.wait(lock, [&] { return outcomes[i].has_value(); });
        outcome = std::move(*outcomes[i]);
        outcomes[i].reset();
      }
      anyFailed = anyFailed || outcome.failed;
      buffer += outcome.line;
      if (buffer.size() >= kOutputChunk) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
      }
    }
  } catch (...) {
    abandon = true;
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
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
