// varnook-cli library: the image library without the window. The same index
// file and rules as the window's library view.

#include <iostream>

#include "base/io/file_io.h"
#include "cli/cli.h"
#include "frontend/library/library_index.h"
#include "frontend/library/library_query.h"
#include "frontend/library/library_scan.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

constexpr std::size_t kDefaultSearchLimit = 100;

Json countsJson(const std::vector<LibraryCount>& counts) {
  Json list = Json::array();
  for (const LibraryCount& c : counts) list.push_back(Json{{"name", c.name}, {"count", c.count}});
  return list;
}

// For failures after the usage checks: the message goes to the normal output as JSON, so a caller
// reading that stream gets an object either way. Usage mistakes throw UsageError instead.
int failed(CliEnvironment& env, const std::string& message) {
  printJson(env.out(), Json{{"error", message}});
  return kExitFailed;
}

// Works in three stages: check the arguments of the chosen verb, open the index, then run the
// verb. A new verb needs a branch in the first chain and one before the end, because whatever
// reaches the end is handled as stats.
int runLibraryCommand(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{"expected add, remove, folders, index, search or stats"};
  const std::string& verb = args[0];
  // The count includes the verb itself, so "add <folder>" is 2 and a bare "folders" is 1.
  const auto expectArgs = [&](std::size_t count, const char* what) {
    if (args.size() != count) throw UsageError{std::string("library ") + verb + ": expected " + what};
  };
  // Usage is checked before the index is opened.
  std::string query;
  std::size_t limit = kDefaultSearchLimit;
  bool progress = false;
  if (verb == "add" || verb == "remove") {
    expectArgs(2, "<folder>");
  } else if (verb == "folders" || verb == "stats") {
    expectArgs(1, "no more arguments");
  } else if (verb == "index") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "--progress") throw UsageError{"library index: unknown argument " + args[i]};
      progress = true;
    }
  } else if (verb == "search") {
    bool haveQuery = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--limit") {
        // Must come before the ++i below, which would otherwise read past the end of args.
        if (i + 1 == args.size()) throw UsageError{"library search: --limit needs a number"};
        try {
          std::size_t used = 0;
          // Advancing i here makes args[i] the number from now on and keeps the loop from taking
          // it as the query. For "20x", stoll returns 20 with used = 2, but the text has 3
          // characters, so the next line refuses it.
          const long long n = std::stoll(args[++i], &used);
          // Caught just below together with stoll's own exceptions for non-numbers and
          // out-of-range values, so every bad limit gives the same usage error. The n <= 0 test
          // also keeps a negative value from turning into a huge size_t.
          if (used != args[i].size() || n <= 0) throw std::invalid_argument("limit");
          limit = static_cast<std::size_t>(n);
        } catch (const std::exception&) {
          throw UsageError{"library search: --limit needs a positive number"};
        }
      } else if (!haveQuery) {
        // Anything other than --limit lands here, even with a leading dash, so an excluding query
        // such as -word needs no escaping.
        query = args[i];
        haveQuery = true;
      } else {
        throw UsageError{"library search: expected one <query> (quote it)"};
      }
    }
    // Tests the flag and not query.empty(), so an explicitly given empty string still goes to the
    // parser.
    if (!haveQuery) throw UsageError{"library search: expected <query>"};
  } else {
    throw UsageError{"library: unknown verb " + verb};
  }
  // A malformed query is a usage error too, with the parser's message.
  std::optional<LibraryQuery> parsed;
  // parsed is filled for search alone; the search branch further down dereferences it without a
  // check and relies on this.
  if (verb == "search") {
    auto read = parseLibraryQuery(query);
    if (!read) throw UsageError{read.error()};
    parsed = *read;
  }

  const std::filesystem::path file = libraryIndexFile(env.appDataFolder());
  if (file.empty()) return failed(env, "アプリのデータフォルダが見つかりません。");
  std::string keptCopy;
  auto opened = LibraryIndex::open(file, &keptCopy);
  if (!opened) return failed(env, opened.error());
  // index refers to what opened holds, so opened has to stay in scope for the rest of the
  // function.
  LibraryIndex& index = **opened;
  // A rebuilt index is not a failure: the notice goes to the error stream, the output stays pure
  // JSON and the verb carries on.
  if (!keptCopy.empty()) env.err() << "ライブラリの索引が壊れていたため作り直しました。元のファイル: " << keptCopy << "\n";

  if (verb == "add" || verb == "remove") {
    const Status done = verb == "add" ? index.addFolder(args[1]) : index.removeFolder(args[1]);
    if (!done) return failed(env, done.error());
    // Reads the list back after the change, so add and remove print the same full folder list as
    // the folders verb.
    auto all = index.folders();
    if (!all) return failed(env, all.error());
    printJson(env.out(), Json{{"folders", *all}});
    return kExitOk;
  }
  if (verb == "folders") {
    auto all = index.folders();
    if (!all) return failed(env, all.error());
    printJson(env.out(), Json{{"folders", *all}});
    return kExitOk;
  }
  if (verb == "index") {
    LibraryScanOptions options;
    if (progress) {
      // Progress lines use the error stream to keep the single JSON object on the output
      // parseable.
      options.progress = [&env](const LibraryScanProgress& p) {
        env.err() << "library: " << p.folder << ": " << p.read << " / " << p.toRead << " read (" << p.found
                  << " images)\n";
      };
    }
    const LibraryScanOutcome outcome = scanLibrary(index, {}, options);
    printJson(env.out(), Json{{"added", outcome.added},
                              {"updated", outcome.updated},
                              {"removed", outcome.removed},
                              {"unchanged", outcome.unchanged},
                              {"withoutMetadata", outcome.withoutMetadata},
                              {"problems", outcome.problems}});
    // The counts are printed even when there were problems, so a failed exit code here can still
    // come with added or updated images.
    return outcome.problems.empty() ? kExitOk : kExitFailed;
  }
  if (verb == "search") {
    auto found = index.search(*parsed, limit);
    if (!found) return failed(env, found.error());
    // One JSON object per line, so that a long list can be read as it comes.
    for (const LibraryImage& image : *found) env.out() << dumpJson(libraryImageJson(image)) << "\n";
    return kExitOk;
  }
  // Only stats gets this far: the other verbs have returned and unknown ones threw in the first
  // chain.
  auto stats = index.stats();
  if (!stats) return failed(env, stats.error());
  printJson(env.out(), Json{{"images", stats->images},
                            {"folders", countsJson(stats->folders)},
                            {"sources", countsJson(stats->sources)},
                            {"checkpoints", countsJson(stats->checkpoints)},
                            {"loras", countsJson(stats->loras)}});
  return kExitOk;
}

const CliRegistration libraryRegistration{
    {"library", "library add <folder> | remove <folder> | folders | index [--progress] | search <query> [--limit N] | stats",
     "The image library: folders to index (remove deletes rows, never files), indexing (incremental; --progress "
     "prints progress lines on stderr), search with the library's query language (words, \"phrases\", word* for the start of a word, -word, "
     "model: lora: seed: sampler: steps: cfg: size:WxH source: folder: after: before: neg: sort:), printing one JSON "
     "object per line {path, source, positive, negative, checkpoint, loras, seed, steps, cfg, sampler, width, "
     "height, time}, and counts per folder, source, checkpoint and LoRA. Exit 0 done, 1 failed, 2 usage error or "
     "malformed query.",
     runLibraryCommand}};

}  // namespace

}  // namespace varnook::cli
