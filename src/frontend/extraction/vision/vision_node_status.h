#pragma once

// The front end's side of the vision node set-up: which ComfyUI folders the
// actions work on, which catalogue classes belong to which pack, and the
// status of each pack as the user sees it (the core's file-system diagnosis
// combined with what ComfyUI has actually loaded).

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/extraction/vision/vision_nodes.h"
#include "frontend/install/install_detection.h"

namespace varnook::frontend {

// A pack as the set-up actions name it.
struct VisionPackInfo {
  std::string id;          // "wd14", "joycaption", "florence2", "blip"
  std::string shortLabel;  // "WD14", "JoyCaption", "Florence2", "BLIP"
  std::string dirName;
  std::string repoUrl;
};

const std::vector<VisionPackInfo>& visionPackTable();
const VisionPackInfo* findVisionPack(std::string_view id);

struct VisionInstallPaths {
  std::string comfyRoot;             // may be empty
  std::string customNodesDirectory;  // always derived from the root
};

// The configuration's detected comfyui_root, else the detection's.
VisionInstallPaths resolveVisionInstallPaths(const Json& config, const std::vector<DetectionRow>& detection);

// base + separator + name: "\" when the base holds one, else "/"; empty for a blank base.
std::string joinNativePath(std::string_view base, std::string_view name);

bool matchesVisionPack(std::string_view packId, std::string_view nodeName);

struct VisionPackStatus {
  std::string status;  // "not_installed", "dependency_missing", "ready", "loaded_unsupported_name", "restart_required"
  std::string message;
};

// One node of the core's diagnosis, with the catalogue matches and the
// supported matches assigned to its pack.
VisionPackStatus visionNodeStatusOf(const Json& diagnosisNode, const std::vector<std::string>& catalogueMatches,
                                    const std::vector<std::string>& supportedMatches);

// What the analysis tells a user whose ComfyUI has no caption or tagger
// node this program can run: the nodes it did find and why they are not
// used, which packs to install, and how (the extraction panel's set-up
// guide, ComfyUI Manager, or a git clone into custom_nodes per pack).
std::vector<std::string> visionNodesMissingMessages(const VisionNodeClassification& classification);

// The two lines of the install command to copy.
std::string visionInstallCommandText(const std::string& customNodesDirectory, const VisionPackInfo& pack);

// The questions asked before an install and a dependency install.
std::string visionInstallConfirmText(const VisionPackInfo& pack, const std::string& cloneTarget);
std::string visionRequirementsConfirmText(const VisionPackInfo& pack);

// What the catalogue told the diagnosis (empty lists when it could not be fetched).
struct VisionCatalogueScan {
  std::vector<ObjectInfoKeywordMatch> keywordMatches;
  VisionNodeClassification classification;
};

// The diagnosis record: the core's answer with its nodes extended by the
// matches and the pack status, plus the catalogue's lists and the time.
// `logLines` gets one line per node.
Json visionInstallDiagnosisRecord(const Json& coreDiagnosis, const VisionCatalogueScan& scan,
                                  const std::string& diagnosedAt, std::vector<std::string>* logLines = nullptr);

}  // namespace varnook::frontend
