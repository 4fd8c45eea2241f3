/*
 * Collects the folders to search for models, each with its kind, from the app's settings,
 * ComfyUI's standard folders below the detected root and the extra_model_paths.yaml found there.
 * The public functions put the sources together in that order, and addOnce cleans each path and
 * drops repeats, so an earlier source keeps its place. The YAML is read line by line in a small
 * subset: parseExtraModelPaths first gathers sections, then resolves their paths, while
 * readExtraModelPaths handles the file and its size limit. Problems with that file end as notes,
 * not as errors.
 */
#include "frontend/models/model_folders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/io/file_io.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/install/model_library_scan.h"

namespace varnook::frontend {

namespace fs = std::filesystem;

namespace {

// ComfyUI's own folders below <root>/models, per kind, in the order it lists
// them.
struct StandardFolder {
  ModelKind kind;
  const char* relative;
};
constexpr StandardFolder kComfyModelFolders[] = {
    {ModelKind::Checkpoint, "models/checkpoints"},    {ModelKind::Lora, "models/loras"},
    {ModelKind::Vae, "models/vae"},                   {ModelKind::Unet, "models/unet"},
    {ModelKind::Unet, "models/diffusion_models"},     {ModelKind::TextEncoder, "models/text_encoders"},
    {ModelKind::TextEncoder, "models/clip"},          {ModelKind::Upscale, "models/upscale_models"},
    {ModelKind::ControlNet, "models/controlnet"},     {ModelKind::ControlNet, "models/t2i_adapter"},
};

// Takes off one pair of equal quotes; a lone or unmatched quote stays. Escapes inside are not
// interpreted, so backslashes in Windows paths survive.
std::string unquoted(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A comment after a value: " #" outside quotes ends it.
std::string withoutComment(std::string_view value) {
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) return std::string(value);
  // A "#" without a space before it belongs to the value: "D:/m#1 # old" becomes "D:/m#1".
  const auto hash = value.find(" #");
  return std::string(hash == std::string_view::npos ? value : value.substr(0, hash));
}

// A tab counts as one column, like a space; only the comparison of indents matters to the parser.
std::size_t indentOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// "~" and "~/..." as the user's home folder, as ComfyUI's expanduser does.
std::string expandHome(const std::string& path) {
  // "~name", the home of another user, is returned unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/' && path[1] != '\\')) return path;
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  // Without a home folder the path keeps its "~", instead of turning into one below the file
  // system's root.
  if (!home || !*home) return path;
  return std::string(home) + path.substr(1);
}

// An absolute `relative` wins over the base. Dots are resolved as text, without asking the disk:
// "/a/b" with "../c" gives "/a/c", even if "b" is a link.
std::string joined(const std::string& base, const std::string& relative) {
  const fs::path rel = io::pathFromUtf8(relative);
  if (rel.is_absolute() || base.empty()) return io::pathToUtf8(rel.lexically_normal());
  return io::pathToUtf8((io::pathFromUtf8(base) / rel).lexically_normal());
}

std::string cleanFolder(const std::string& folder) {
  std::string trimmed = text::trim(folder);
  // "C:\" and "/" keep their separator.
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\') &&
         !(trimmed.size() == 3 && trimmed[1] == ':')) {
    trimmed.pop_back();
  }
  return trimmed;
}

// Paths are cleaned before they are compared, so "/m/loras/" and "/m/loras" make one entry. Blank
// paths are dropped here, which spares the callers a test.
void addOnce(std::vector<ModelFolder>& folders, ModelKind kind, const std::string& path) {
  const std::string folder = cleanFolder(path);
  if (folder.empty()) return;
  const ModelFolder entry{kind, folder};
  if (std::find(folders.begin(), folders.end(), entry) == folders.end()) folders.push_back(entry);
}

}  // namespace

// Compares exactly, case included. Several names may share a kind, and a name not in the table
// gives nothing, which makes the parser ignore that key.
std::optional<ModelKind> modelKindOfComfyFolder(std::string_view name) {
  static const std::pair<const char*, ModelKind> kinds[] = {
      {"checkpoints", ModelKind::Checkpoint},   {"loras", ModelKind::Lora},
      {"vae", ModelKind::Vae},                  {"unet", ModelKind::Unet},
      {"diffusion_models", ModelKind::Unet},    {"clip", ModelKind::TextEncoder},
      {"text_encoders", ModelKind::TextEncoder}, {"upscale_models", ModelKind::Upscale},
      {"controlnet", ModelKind::ControlNet},    {"t2i_adapter", ModelKind::ControlNet},
  };
  for (const auto& [folder, kind] : kinds) {
    if (name == folder) return kind;
  }
  return std::nullopt;
}

ExtraModelPaths parseExtraModelPaths(std::string_view yaml, const std::string& yamlFolder) {
  ExtraModelPaths out;
  struct Section {
    std::string basePath;
    // Kept as written until the whole text is read, because base_path may stand below the folders
    // it applies to.
    std::vector<std::pair<ModelKind, std::string>> folders;
  };
  std::vector<Section> sections;
  // The block of folders being read ("loras: |"), with the key's indent.
  std::optional<ModelKind> blockKind;
  // Kept apart from blockKind because a block under an unknown key has to be swallowed too;
  // otherwise its lines would be read as keys.
  bool inBlock = false;
  std::size_t blockIndent = 0;
  bool cut = false;

  std::size_t start = 0;
  int lines = 0;
  while (start < yaml.size()) {
    // Bounds the work on a file of countless short lines; what was gathered up to here is still
    // used.
    if (++lines > 10000) break;
    std::size_t end = yaml.find('\n', start);
    // The last line may lack a newline; `start` then passes the end and the loop finishes.
    if (end == std::string_view::npos) end = yaml.size();
    std::string_view line = yaml.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t indent = indentOf(line);
    const std::string_view body = line.substr(indent);
    // Blank lines are skipped before the block test, so they do not end a block.
    if (body.empty()) continue;
    if (inBlock) {
      // Lines indented deeper than the key belong to its block, one folder each. After "loras: |"
      // at indent 2 a line at 4 is a folder, while one at 2 ends the block and is read as a key
      // below.
      if (indent > blockIndent) {
        if (body[0] == '#') continue;
        if (blockKind && !sections.empty()) sections.back().folders.emplace_back(*blockKind, text::trim(body));
        continue;
      }
      inBlock = false;
    }
    if (body[0] == '#') continue;
    // The first colon splits the line, so the one of a drive stays in the value: "base_path:
    // C:/ai" gives "C:/ai".
    const auto colon = body.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = unquoted(text::trim(body.substr(0, colon)));
    const std::string value = unquoted(text::trim(withoutComment(body.substr(colon + 1))));
    // An unindented key opens a new section; its name and value are not used.
    if (indent == 0) {
      sections.push_back({});
      continue;
    }
    if (sections.empty()) continue;
    Section& section = sections.back();
    if (key == "base_path") {
      section.basePath = value;
      continue;
    }
    const std::optional<ModelKind> kind = modelKindOfComfyFolder(key);
    // The folders follow on the next lines. Folded and literal blocks are treated alike, one
    // folder per line.
    if (value == "|" || value == "|-" || value == "|+" || value == ">" || value == ">-") {
      inBlock = true;
      blockIndent = indent;
      blockKind = kind;
      continue;
    }
    if (kind && !value.empty()) section.folders.emplace_back(*kind, value);
  }

  for (const Section& section : sections) {
    std::string base;
    // A relative base_path starts at the folder of the YAML file: "../shared" in "/opt/ui" gives
    // "/opt/shared", and its "loras" becomes "/opt/shared/loras".
    if (!section.basePath.empty()) base = joined(yamlFolder, expandHome(section.basePath));
    for (const auto& [kind, folder] : section.folders) {
      // Counts folders after repeats were dropped. The break leaves only this section; a later one
      // with folders meets the same test at once.
      if (out.folders.size() >= kMaxExtraModelFolders) {
        cut = true;
        break;
      }
      // A section without a base_path resolves its folders against the folder of the YAML file.
      addOnce(out.folders, kind, joined(base.empty() ? yamlFolder : base, expandHome(folder)));
    }
  }
  if (cut) {
    out.notes.push_back("extra_model_paths.yaml のフォルダが多すぎるため、最初の " +
                        std::to_string(kMaxExtraModelFolders) + " 件だけを使います。");
  }
  return out;
}

ExtraModelPaths readExtraModelPaths(const std::string& comfyRoot) {
  ExtraModelPaths out;
  if (text::isBlank(comfyRoot)) return out;
  const fs::path root = io::pathFromUtf8(cleanFolder(comfyRoot));
  const fs::path file = root / "extra_model_paths.yaml";
  std::error_code ec;
  // Having no such file is the normal case and gives no note.
  if (!fs::is_regular_file(file, ec)) return out;
  // The size is asked first so that a huge file is never loaded; it is tested again after reading
  // because the file may have grown in between.
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxExtraModelPathsBytes) {
    out.notes.push_back("extra_model_paths.yaml が大きすぎるか読めないため、使いませんでした。");
    return out;
  }
  auto bytes = io::readWholeFile(file);
  if (!bytes || bytes->size() > kMaxExtraModelPathsBytes) {
    out.notes.push_back("extra_model_paths.yaml を読めませんでした。");
    return out;
  }
  return parseExtraModelPaths(*bytes, io::pathToUtf8(root));
}

// Lists the standard folders whether or not they exist and leaves the YAML file out;
// modelCatalogFolders differs in both.
std::vector<ModelFolder> configuredModelFolders(const AppConfig& config) {
  std::vector<ModelFolder> folders;
  const ModelScanFolders known = modelScanFolders(config);
  for (const std::string& f : known.checkpoints) addOnce(folders, ModelKind::Checkpoint, f);
  for (const std::string& f : known.loras) addOnce(folders, ModelKind::Lora, f);
  for (const std::string& f : known.vae) addOnce(folders, ModelKind::Vae, f);
  const std::string root = cleanFolder(jsonText(jsonMember(config, "detected_paths"), "comfyui_root"));
  if (root.empty()) return folders;
  for (const StandardFolder& standard : kComfyModelFolders) addOnce(folders, standard.kind, joined(root, standard.relative));
  return folders;
}

std::vector<ModelFolder> modelCatalogFolders(const AppConfig& config, std::vector<std::string>* notes) {
  std::vector<ModelFolder> folders;
  const ModelScanFolders known = modelScanFolders(config);
  for (const std::string& f : known.checkpoints) addOnce(folders, ModelKind::Checkpoint, f);
  for (const std::string& f : known.loras) addOnce(folders, ModelKind::Lora, f);
  for (const std::string& f : known.vae) addOnce(folders, ModelKind::Vae, f);

  const std::string root = cleanFolder(jsonText(jsonMember(config, "detected_paths"), "comfyui_root"));
  // Without a known root there is neither a standard folder nor a YAML file to look for, and
  // `notes` stays as it was.
  if (root.empty()) return folders;
  for (const StandardFolder& standard : kComfyModelFolders) {
    const std::string folder = joined(root, standard.relative);
    std::error_code ec;
    // Only standard folders that exist are taken. Those from the settings and the YAML file are
    // added unchecked, and walkModelFolders passes over the ones that are not there.
    if (fs::is_directory(io::pathFromUtf8(folder), ec)) addOnce(folders, standard.kind, folder);
  }
  ExtraModelPaths extra = readExtraModelPaths(root);
  // Goes through addOnce again, since the YAML file may name folders that the settings or the
  // standard list already gave.
  for (const ModelFolder& folder : extra.folders) addOnce(folders, folder.kind, folder.path);
  if (notes) notes->insert(notes->end(), extra.notes.begin(), extra.notes.end());
  return folders;
}

}  // namespace varnook::frontend
