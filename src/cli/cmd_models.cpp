// varnook-cli models: the model catalogue without the window. The same index
// file, folders and rules as the window's model browser.

#include <climits>
#include <iostream>

#include "base/io/file_io.h"
#include "base/text/path_text.h"
#include "cli/cli.h"
#include "frontend/config/app_config.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/models/model_folders.h"
#include "frontend/models/model_kind_names.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

// Applies to search until --limit replaces it.
constexpr int kDefaultSearchLimit = 100;

// For failures met while running: the error goes to standard output as JSON and the caller returns
// the exit code. Wrong usage is thrown as UsageError instead, which main answers with the help
// text and the usage exit code.
int failed(CliEnvironment& env, const std::string& message) {
  printJson(env.out(), Json{{"error", message}});
  return kExitFailed;
}

// Joins the names with '|' for the --kind error text. The separator goes in front of a name once
// the list holds something, so there is none at either end.
std::string kindList() {
  std::string list;
  for (const auto& [kind, name] : kModelKindNames.rows()) list += (list.empty() ? "" : "|") + std::string(name);
  return list;
}

// std::stoll stops at the first character that is not part of the number, so `used` is compared
// with the whole length: "12x" gives 12 with used 2 of 3 and is refused. Zero, negatives and
// values above INT_MAX are refused too, which keeps the cast to int exact. The exceptions
// std::stoll throws for no digits or overflow end in the same catch, so the caller sees one
// UsageError for them all.
int positiveNumber(const std::string& text, const std::string& what) {
  try {
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    if (used != text.size() || n <= 0 || n > INT_MAX) throw std::invalid_argument("number");
    return static_cast<int>(n);
  } catch (const std::exception&) {
    throw UsageError{what + " needs a positive number"};
  }
}

// Works in two stages: the arguments of the verb are parsed into `progress`, `query` or
// `hashPath`, then the catalogue is opened and the verb is tested again to do the work. An unknown
// verb has thrown by then, so what is left after scan and search is hash.
int runModelsCommand(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{"expected scan, search or hash"};
  const std::string& verb = args[0];
  // Usage is checked before anything is opened.
  bool progress = false;
  ModelQuery query;
  query.limit = kDefaultSearchLimit;
  std::string hashPath;
  if (verb == "scan") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "--progress") throw UsageError{"models scan: unknown argument " + args[i]};
      progress = true;
    }
  } else if (verb == "search") {
    // A flag rather than a test for empty text, because an empty string is itself accepted as the
    // query and must still block a second one.
    bool haveQuery = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Takes the argument after the option and moves `i` onto it, so the loop does not read it
      // again as an option. For "--limit 5" at i = 1 it returns args[2] and the loop goes on at 3.
      // The reference `a` stays bound to the option itself, so messages still name it. A following
      // "--word" is taken as the value as well.
      const auto value = [&]() -> const std::string& {
        if (i + 1 == args.size()) throw UsageError{"models search: " + a + " needs a value"};
        return args[++i];
      };
      if (a == "--kind") {
        const std::string& kind = value();
        query.kind = kModelKindNames.parse(kind);
        // An unrecognised kind leaves the optional empty; without this check the search would run
        // with no kind set.
        if (!query.kind) throw UsageError{"models search: --kind is one of " + kindList()};
      } else if (a == "--base-model") {
        query.baseModel = value();
      } else if (a == "--folder") {
        query.folder = value();
      } else if (a == "--family") {
        query.family = value();
      } else if (a == "--limit") {
        query.limit = positiveNumber(value(), "models search: --limit");
      } else if (!haveQuery && !(a.size() > 2 && a.rfind("--", 0) == 0)) {
        // The first argument that is no known option becomes the query. Only words longer than two
        // characters that start with "--" are held back as mistyped options, so "-x" or a bare
        // "--" can be searched for.
        query.text = a;
        haveQuery = true;
      } else {
        throw UsageError{"models search: unexpected argument " + a + " (quote a query of several words)"};
      }
    }
  } else if (verb == "hash") {
    if (args.size() != 2) throw UsageError{"models hash: expected <path>"};
    hashPath = args[1];
  } else {
    throw UsageError{"models: unknown verb " + verb};
  }

  const std::filesystem::path file = modelCatalogFile(env.appDataFolder());
  if (file.empty()) return failed(env, "アプリのデータフォルダが見つかりません。");
  std::string keptCopy;
  auto opened = ModelCatalogFile::open(file, &keptCopy);
  if (!opened) return failed(env, opened.error());
  ModelCatalogFile& catalog = **opened;
  // Written to the error stream, so that standard output holds nothing but JSON. The command then
  // carries on with the rebuilt index.
  if (!keptCopy.empty()) env.err() << "モデルの索引が壊れていたため作り直しました。元のファイル: " << keptCopy << "\n";
  StopSignal stop;

  if (verb == "scan") {
    const Result<AppConfig> config = loadConfig(env.core(), env.store());
    if (!config) return failed(env, config.error());
    std::vector<std::string> notes;
    const std::vector<ModelFolder> folders = modelCatalogFolders(*config, &notes);
    // Stays an empty function unless --progress was given, and is handed to the scan that way.
    std::function<void(const ModelScanProgress&)> report;
    if (progress) {
      report = [&env](const ModelScanProgress& p) {
        env.err() << "models: " << p.current << ": " << p.filesRead << " read (" << p.filesSeen << " models, "
                  << p.foldersDone << " folders)\n";
      };
    }
    const ModelScanReport done = catalog.scan(folders, report, stop);
    // Notes from working out the folders come first, then those of the scan itself, in one list.
    notes.insert(notes.end(), done.notes.begin(), done.notes.end());
    Json scanned = Json::array();
    for (const ModelFolder& folder : folders) {
      scanned.push_back(Json{{"kind", kModelKindNames.name(folder.kind)}, {"path", folder.path}});
    }
    printJson(env.out(), Json{{"total", done.total},
                              {"added", done.added},
                              {"changed", done.changed},
                              {"removed", done.removed},
                              {"unchanged", done.unchanged},
                              {"folders", scanned},
                              {"notes", notes}});
    return kExitOk;
  }
  if (verb == "search") {
    // One JSON object per line, so that a long list can be read as it comes.
    for (const ModelEntry& entry : catalog.search(query)) env.out() << dumpJson(modelEntryJson(entry)) << "\n";
    return kExitOk;
  }
  std::error_code ec;
  // The error_code overload reports failure in `ec` instead of throwing; the path is then used as
  // it was typed. Otherwise "a/../b.safetensors" given in /m becomes "/m/b.safetensors". The
  // normalising is purely textual, so symbolic links are not resolved.
  const std::filesystem::path absolute = std::filesystem::absolute(io::pathFromUtf8(hashPath), ec);
  // Spelled as the catalogue spells its paths: absolute, '/' between folders.
  std::string path = io::pathToUtf8(ec ? io::pathFromUtf8(hashPath) : absolute.lexically_normal());
#ifdef _WIN32
  // Windows only, since elsewhere a backslash can be an ordinary character of a file name.
  path = text::withForwardSlashes(path);
#endif
  const Result<std::string> hashed = catalog.hash(path, nullptr, stop);
  if (!hashed) return failed(env, hashed.error());
  // The short hash is the first 10 characters of the full one.
  printJson(env.out(), Json{{"path", path}, {"sha256", *hashed}, {"shortHash", hashed->substr(0, 10)}});
  return kExitOk;
}

// Constructed before main runs, and its constructor adds the command to the registry that main
// searches.
const CliRegistration modelsRegistration{
    {"models", "models scan [--progress] | search [<query>] [--kind K] [--base-model X] [--folder F] [--family F] "
               "[--limit N] | hash <path>",
     "The model catalogue: scan walks the checkpoint, LoRA, VAE, UNET, text encoder, upscale and ControlNet folders "
     "of the configuration (and ComfyUI's models folders and extra_model_paths.yaml when its folder is known), "
     "sub-folders included, reading only new and changed models (--progress prints progress lines on stderr); "
     "search prints one JSON object per line {kind, name, comfyName, folder, root, path, size, time, preview, "
     "modelName, versionName, baseModel, triggerWords, description, sourceUrl, trainingBaseModel, resolution, "
     "topTags, family, sha256, shortHash, notes} for the words of the query (name, folder, trigger words, base "
     "model, tags), --kind checkpoint|lora|vae|unet|text_encoder|upscale|controlnet; hash prints {path, sha256, "
     "shortHash}, kept for a catalogued file until its size or time changes. Exit 0 done, 1 failed, 2 usage error.",
     runModelsCommand}};

}  // namespace

}  // namespace varnook::cli
