// Closing the window: nothing the user started is cut off without a word,
// and nothing that was made is lost on the way out.

#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {

namespace {
constexpr const char* kCloseWhileGenerating =
    "生成中のジョブがあります。ウィンドウを閉じるとこのジョブの画像は保存されません。どうしますか？";
constexpr const char* kCloseWhileInstalling =
    "ビジョンノードをインストール中です。途中で終了するとノードが壊れた状態で残ることがあります。";
constexpr const char* kCloseWaitsNotice = "実行中の処理が終わり次第、終了します。";
}  // namespace

// Null controllers count as idle. Writing history records makes the close wait too, though
// approveClose() asks no question about it.
bool ShellController::busyForClose() const {
  return (generation_ && generation_->running()) ||
         (visionSetup_ && visionSetup_->state().installingPack.has_value()) ||
         (history_ && history_->recordsBusy());
}

bool ShellController::approveClose() {
  if (closeWhenIdle_) {
    // Asked again while waiting: still waiting, say so once more.
    notices_->showToast(kCloseWaitsNotice, ToastTone::Warning);
    return false;
  }
  if (generation_ && generation_->running()) {
    const std::optional<int> answer = services_.dialogs->choose(
        kCloseWhileGenerating, {"完了を待って保存してから終了", "生成を中止して終了", "終了しない"});
    // A dialog that returns no answer counts as a refusal, the same as the third choice.
    if (!answer || *answer == 2) {
      notices_->appendDiagnosticLog("app close canceled: generation running");
      return false;
    }
    if (*answer == 1) {
      notices_->appendDiagnosticLog("app close: generation stopped");
      // No return here: if the generation still reports running after stop(), busyForClose() below
      // turns this choice into a wait as well.
      generation_->stop();
    } else {
      notices_->appendDiagnosticLog("app close: waiting for the generation to finish");
    }
  } else if (visionSetup_ && visionSetup_->state().installingPack) {
    const std::optional<int> answer =
        services_.dialogs->choose(kCloseWhileInstalling, {"インストールの完了を待って終了", "終了しない"});
    if (!answer || *answer != 0) {
      notices_->appendDiagnosticLog("app close canceled: vision node install running");
      return false;
    }
    notices_->appendDiagnosticLog("app close: waiting for the vision node install to finish");
  }
  // Before either outcome, so prompts still waiting for their save are stored even when the window
  // closes at once.
  if (prompts_->promptsSavePending()) prompts_->savePromptsNow();
  if (!busyForClose()) return true;
  closeWhenIdle_ = true;
  notices_->showToast(kCloseWaitsNotice, ToastTone::Warning);
  return false;
}

// With timers the check runs from the event loop, after the caller has returned; without them it
// runs inside this call.
void ShellController::scheduleCloseCheck() {
  if (!closeWhenIdle_) return;
  if (services_.timers) {
    services_.timers->singleShot(0, this, [this] { closeIfIdle(); });
  } else {
    closeIfIdle();
  }
}

void ShellController::closeIfIdle() {
  // Several checks may be queued. The first that finds everything idle clears the flag, so
  // closeWindowRequested goes out once; a busy one leaves it set.
  if (!closeWhenIdle_ || busyForClose()) return;
  closeWhenIdle_ = false;
  // Saved again because prompts may have changed during the wait.
  if (prompts_->promptsSavePending()) prompts_->savePromptsNow();
  notices_->appendDiagnosticLog("app close: everything finished, closing");
  emit closeWindowRequested();
}

}  // namespace varnook::frontend
