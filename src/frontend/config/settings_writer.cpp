/*
 * Passes partial settings to savePersistedSettings, stamped with the injected clock's current
 * time, unless writing is paused.
 */
#include "frontend/config/settings_writer.h"

namespace varnook::frontend {

SettingsWriter::SettingsWriter(std::shared_ptr<LocalStore> store, std::shared_ptr<Clock> clock,
                               WorkflowFieldFilter workflowFilter, NoticesController* notices)
    : store_(std::move(store)), clock_(std::move(clock)), workflowFilter_(std::move(workflowFilter)), notices_(notices) {}

void SettingsWriter::save(const Json& partial) {
  if (paused_) return;
  const Status saved = savePersistedSettings(*store_, partial, isoUtcMillis(clock_->now()), workflowFilter_);
  // notices_ may be null; a failed write is then not logged.
  if (!saved && notices_ != nullptr) notices_->appendDiagnosticLog("設定の自動保存に失敗しました。");
}

}  // namespace varnook::frontend
