/*
 * Works out how far each caption or tagger node pack is installed, and words the messages,
 * questions and commands that help a user install one. The diagnosis joins the core's facts about
 * pack folders with the node names in ComfyUI's catalogue: matchesVisionPack assigns names to
 * packs, and visionNodeStatusOf turns both into one status. The functions here start no command;
 * they return text, paths and JSON for their callers to show or use.
 */
#include "frontend/extraction/vision/vision_node_status.h"

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "base/vision_node_packs.h"

namespace varnook::frontend {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// At most this many names are listed in one message; the rest are counted.
constexpr std::size_t kListedNodeNames = 8;

// Ten names give the first eight, joined by commas, followed by " ほか2件"; eight or fewer are listed
// in full.
std::string nameList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kListedNodeNames; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kListedNodeNames) out += " ほか" + std::to_string(names.size() - kListedNodeNames) + "件";
  return out;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// An id that is not among the three tested gets the BLIP label, so a new pack needs its own line
// here.
const char* shortLabelOf(std::string_view id) {
  if (id == "wd14") return "WD14";
  if (id == "joycaption") return "JoyCaption";
  if (id == "florence2") return "Florence2";
  return "BLIP";
}

}  // namespace

// Built on the first call and never changed afterwards, so references and pointers into it stay
// valid while the program runs.
const std::vector<VisionPackInfo>& visionPackTable() {
  static const std::vector<VisionPackInfo> table = [] {
    std::vector<VisionPackInfo> packs;
    for (const VisionNodePack& pack : visionNodePacks()) {
      packs.push_back({pack.nodeId, shortLabelOf(pack.nodeId), pack.dirName, pack.repoUrl});
    }
    return packs;
  }();
  return table;
}

// Returns a pointer into the shared table, which the caller must not free, or null for an unknown
// id.
const VisionPackInfo* findVisionPack(std::string_view id) {
  for (const VisionPackInfo& pack : visionPackTable()) {
    if (pack.id == id) return &pack;
  }
  return nullptr;
}

// A root path in the configuration wins; otherwise the first detection row for it with a path that
// is not blank is taken. If neither exists, both returned paths are empty, because joinNativePath
// gives nothing for a blank base.
VisionInstallPaths resolveVisionInstallPaths(const Json& config, const std::vector<DetectionRow>& detection) {
  VisionInstallPaths paths;
  paths.comfyRoot = text::trim(jsonText(jsonMember(config, "detected_paths"), "comfyui_root"));
  if (paths.comfyRoot.empty()) {
    for (const DetectionRow& row : detection) {
      if (row.key == "comfyui_root" && !text::isBlank(row.path)) {
        paths.comfyRoot = text::trim(row.path);
        break;
      }
    }
  }
  paths.customNodesDirectory = joinNativePath(paths.comfyRoot, "custom_nodes");
  return paths;
}

// Joins with the separator the base already uses and turns a run of either slash inside the name
// into one of them. With a base of "C:\ComfyUI" and the name "a//b" the result is
// "C:\ComfyUI\a\b".
std::string joinNativePath(std::string_view base, std::string_view name) {
  if (text::isBlank(base)) return {};
  const char separator = text::separatorUsedBy(base);
  std::string out = text::trimTrailingSeparators(base);
  out += separator;
  bool inRun = false;
  for (const char c : name) {
    if (isSeparator(c)) {
      if (!inRun) out += separator;
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

// Ignores case by lowering the node name first; pack ids are compared as they are. An id that is
// not among the three tested is matched as BLIP, in line with shortLabelOf.
bool matchesVisionPack(std::string_view packId, std::string_view nodeName) {
  const std::string name = text::toLower(nodeName);
  if (packId == "wd14") {
    if (contains(name, "wd14") || contains(name, "tagger") || contains(name, "danbooru")) return true;
    // Finds "wd" and "14" with white space between them, which the plain search for "wd14" misses.
    // In "wd  14" the scan moves i from 2 to 4 and matches there. Later occurrences of "wd" are
    // tried too, and i may equal the length, which compare accepts.
    for (std::size_t at = name.find("wd"); at != std::string::npos; at = name.find("wd", at + 1)) {
      std::size_t i = at + 2;
      while (i < name.size() && (name[i] == ' ' || name[i] == '\t' || name[i] == '\n' || name[i] == '\r')) ++i;
      if (name.compare(i, 2, "14") == 0) return true;
    }
    return false;
  }
  if (packId == "joycaption") return contains(name, "joycaption") || contains(name, "joy caption") ||
                                     contains(name, "joy_caption");
  if (packId == "florence2") return contains(name, "florence");
  return contains(name, "blip");
}

// The first test that applies decides, so their order is the rule: files on disk, then what
// ComfyUI has loaded, then the likely reason why nothing is loaded. A fact missing from the node
// counts as false.
VisionPackStatus visionNodeStatusOf(const Json& node, const std::vector<std::string>& catalogueMatches,
                                    const std::vector<std::string>& supportedMatches) {
  if (!jsonBool(node, "folderExists", false)) {
    return {"not_installed", "フォルダがありません。導入ボタンまたはComfyUI Managerで導入してください。"};
  }
  if (!jsonBool(node, "pythonFilesExists", false)) {
    return {"dependency_missing",
            "フォルダはありますがPythonファイルが見つかりません。clone先またはCustom Node構成を確認してください。"};
  }
  // Must come before the catalogue test, or a pack with both kinds of match would be reported as
  // having an unsupported name.
  if (!supportedMatches.empty()) {
    return {"ready", "ComfyUIに読み込まれており、アプリ側でも実行候補として認識しています。"};
  }
  if (!catalogueMatches.empty()) {
    return {"loaded_unsupported_name",
            "ComfyUIには読み込まれていますが、画像を受け取ってテキストを返すノードが見つかりません。"
            "パックの版が対応していない可能性があります。"};
  }
  // Gives the same status as missing Python files; only the message tells the two cases apart.
  if (jsonBool(node, "requirementsExists", false)) {
    return {"dependency_missing",
            "フォルダはありますがComfyUIには読み込まれていません。依存関係不足または再起動前の可能性があります。"};
  }
  return {"restart_required", "フォルダはありますがComfyUIには読み込まれていません。ComfyUIを再起動してください。"};
}

// Lines about nodes that were found come before the install advice, which is always given. The
// first line presumes that none of the supported nodes could be used, as is the case when the
// analysis asks for these messages.
std::vector<std::string> visionNodesMissingMessages(const VisionNodeClassification& classification) {
  std::vector<std::string> lines;
  if (!classification.supportedNodes.empty()) {
    lines.push_back("画像からテキストを返すノードはありますが、このアプリが入力を設定できる種類ではないため使いません: " +
                    nameList(classification.supportedNodes));
  }
  if (!classification.ignoredNodes.empty()) {
    lines.push_back(
        "caption / tagger系のノードはありますが、画像を受け取ってテキストを返すノードではないため使えません"
        "（モデル読み込み用・設定用・外部API用など）: " +
        nameList(classification.ignoredNodes));
  }
  lines.emplace_back(
      "対応Vision解析ノード未導入: WD14 Tagger / JoyCaption / Florence2 / BLIP "
      "のいずれかのノードパックをComfyUIに導入してください。");
  lines.emplace_back(
      "導入方法: 抽出パネルのセットアップガイド「対応Vision解析ノード未導入」の導入ボタン、"
      "またはComfyUI Managerの Custom Nodes Manager でパック名を検索して導入します。"
      "手動では ComfyUI の custom_nodes フォルダで次のいずれかを git clone します。"
      "導入後はComfyUIを再起動し、「再検出」を押してください。");
  for (const VisionNodePack& pack : visionNodePacks()) {
    lines.push_back(std::string(pack.label) + ": git clone " + pack.repoUrl);
  }
  return lines;
}

// Written for the Windows command prompt: /d lets cd change the drive as well, the quotes keep a
// path with spaces whole, and the lines are split by CR LF.
std::string visionInstallCommandText(const std::string& customNodesDirectory, const VisionPackInfo& pack) {
  return "cd /d \"" + customNodesDirectory + "\"\r\ngit clone " + pack.repoUrl;
}

std::string visionInstallConfirmText(const VisionPackInfo& pack, const std::string& cloneTarget) {
  return pack.shortLabel +
         "をComfyUI/custom_nodesへ導入します。git cloneのみ実行し、pip installは行いません。続行しますか？\n"
         "\n"
         "実行予定の処理:\n"
         "git clone " +
         pack.repoUrl +
         "\n"
         "\n"
         "clone先: " +
         cloneTarget +
         "\n"
         "\n"
         "この操作はComfyUIのcustom_nodesに外部リポジトリを追加します。導入後はComfyUIの再起動が必要です。\n"
         "pip install や requirements.txt "
         "の自動実行は行いません。追加依存が必要な場合はComfyUI Managerまたは各READMEを確認してください。";
}

// Only the label is filled in; the parts in angle brackets are shown to the user as they stand.
std::string visionRequirementsConfirmText(const VisionPackInfo& pack) {
  return pack.shortLabel +
         "のrequirements.txtをComfyUIのPython環境でインストールします。実行しますか？\n"
         "\n"
         "実行予定:\n"
         "ComfyUI/venv/Scripts/python.exe -m pip install -r <custom_nodes>/<node>/requirements.txt\n"
         "\n"
         "成功後はComfyUIの再起動が必要です。";
}

// Extends the core's record instead of replacing it, so keys not set here survive. Anything in the
// node list that is not an object is dropped, and a null logLines turns the log off.
Json visionInstallDiagnosisRecord(const Json& coreDiagnosis, const VisionCatalogueScan& scan,
                                  const std::string& diagnosedAt, std::vector<std::string>* logLines) {
  Json record = coreDiagnosis.is_object() ? coreDiagnosis : Json::object();
  Json nodes = Json::array();
  std::vector<std::string> matchNames;
  for (const ObjectInfoKeywordMatch& m : scan.keywordMatches) matchNames.push_back(m.nodeName);
  for (const Json& node : jsonMember(coreDiagnosis, "nodes")) {
    if (!node.is_object()) continue;
    const std::string id = jsonText(node, "nodeId");
    std::vector<std::string> catalogueMatches;
    // Packs are matched independently, so one name can count for two of them: "WD14 BLIP" matches
    // both.
    for (const std::string& name : matchNames) {
      if (matchesVisionPack(id, name)) catalogueMatches.push_back(name);
    }
    std::vector<std::string> supportedMatches;
    for (const std::string& name : scan.classification.supportedNodes) {
      if (matchesVisionPack(id, name)) supportedMatches.push_back(name);
    }
    const VisionPackStatus status = visionNodeStatusOf(node, catalogueMatches, supportedMatches);
    // Starts from a copy of the core's node, then overwrites its status and message with the ones
    // worked out here.
    Json extended = node;
    extended["objectInfoMatches"] = catalogueMatches;
    extended["appSupportedMatches"] = supportedMatches;
    extended["status"] = status.status;
    extended["message"] = status.message;
    nodes.push_back(std::move(extended));
    if (logLines) {
      const VisionPackInfo* pack = findVisionPack(id);
      logLines->push_back("Vision diagnosis " + (pack ? pack->shortLabel : id) +
                          ": folder=" + (jsonBool(node, "folderExists", false) ? "exists" : "missing") +
                          " requirements=" + (jsonBool(node, "requirementsExists", false) ? "exists" : "missing") +
                          " object_info=" + std::to_string(catalogueMatches.size()) +
                          " supported=" + std::to_string(supportedMatches.size()) + " status=" + status.status);
    }
  }
  // Set after the loop, which reads the core's own list and not this record.
  record["nodes"] = std::move(nodes);
  Json matches = Json::array();
  for (const ObjectInfoKeywordMatch& m : scan.keywordMatches) matches.push_back(toJson(m));
  record["objectInfoKeywordMatches"] = std::move(matches);
  record["objectInfoKeywordMatchNames"] = matchNames;
  record["supportedVisionNodes"] = scan.classification.supportedNodes;
  record["ignoredVisionNodes"] = scan.classification.ignoredNodes;
  record["diagnosedAt"] = diagnosedAt;
  return record;
}

}  // namespace varnook::frontend
