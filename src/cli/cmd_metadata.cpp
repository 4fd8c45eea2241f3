#include "cli/cli.h"
#include "base/io/file_io.h"
#include "frontend/extraction/metadata_reader.h"

namespace varnook::cli {

namespace {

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
  bool anyFailed = false;
  for (const std::string& file : files) {
    const frontend::ExtractionResult result = frontend::readImageMetadata(io::pathFromUtf8(file));
    anyFailed = anyFailed || result.status == "failed";
    printJson(env.out(), frontend::toJson(result), jsonLines ? -1 : 2);
  }
  return anyFailed ? kExitFailed : kExitOk;
}

const CliRegistration registration{
    {"metadata", "metadata [--jsonl] <image>...",
     "Reads the prompt and settings from image metadata and prints the extraction result (one JSON line per file "
     "with --jsonl or several files).",
     runMetadata}};

}  // namespace

}  // namespace varnook::cli
