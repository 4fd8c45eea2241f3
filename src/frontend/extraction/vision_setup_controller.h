#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "frontend/extraction/extraction_controller.h"

namespace varnook::frontend {

struct VisionSetupState {
  // The pack being installed.
  std::optional<std::string> installingPack;
  // A re-detection is recommended (a pack or its dependencies were installed).
  bool rescanRecommended = false;
  // The installation diagnosis is under way.
  bool diagnosing = false;
};

// The vision node set-up actions of the extraction panel: open custom_nodes,
// diagnose the installation, copy an install command, install a pack or its
// dependencies, re-detect. They work on the folders of the analysis's
// environment and leave their records in its current result.
class VisionSetupController : public QObject {
  Q_OBJECT

 public:
  // `analysis` outlives this controller.
  VisionSetupController(ExtractionServices services, ExtractionController* analysis, QObject* parent = nullptr);

  const VisionSetupState& state() const { return state_; }

  void openCustomNodes();
  void diagnoseVisionInstall();
  void copyVisionInstallCommand(const std::string& packId);
  void installVisionNode(const std::string& packId);
  void installVisionRequirements(const std::string& packId);
  // Clears the recommendation and runs the vision analysis again.
  void redetectVisionNodes();

 signals:
  void stateChanged();
  void diagnostic(const std::string& line);
  void toast(const std::string& message, int tone);

 private:
  void log(const std::string& line) { emit diagnostic(line); }
  void say(const std::string& message, ToastTone tone) { emit toast(message, static_cast<int>(tone)); }
  void logResolvedPaths(const std::string& root, const std::string& folder);

  ExtractionServices services_;
  ExtractionController* analysis_;
  VisionSetupState state_;
};

}  // namespace varnook::frontend
