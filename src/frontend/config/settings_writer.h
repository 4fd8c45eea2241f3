#pragma once

#include <memory>

#include "base/json.h"
#include "frontend/common/notices_controller.h"
#include "frontend/config/settings_store.h"
#include "frontend/services/clock.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// Writes parts of the window's stored settings for every area (each write is
// merged into the stored document). While a settings reset runs, writes are
// paused so that nothing the reset clears comes back; a failed write goes to
// the diagnostic log.
class SettingsWriter {
 public:
  SettingsWriter(std::shared_ptr<LocalStore> store, std::shared_ptr<Clock> clock, WorkflowFieldFilter workflowFilter,
                 NoticesController* notices);

  // Merges `partial` into the stored settings; skipped while paused.
  void save(const Json& partial);
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  bool paused() const { return paused_; }

 private:
  std::shared_ptr<LocalStore> store_;
  std::shared_ptr<Clock> clock_;
  WorkflowFieldFilter workflowFilter_;
  NoticesController* notices_;
  bool paused_ = false;
};

}  // namespace varnook::frontend
