/*
 * Shows a compact Generate and Stop row with a progress bar and a status line, all driven by the
 * generation controller. Clicks go straight to the controller, and the shortcuts go through the
 * button. Either controller signal, state or job progress, leads to the same render(), which
 * recomputes the whole bar and keeps no state of its own.
 */
#include "frontend/ui/generation/generate_bar_widget.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include "frontend/generation/generation_controller.h"
#include "frontend/generation/output_texts.h"
#include "frontend/ui/common/widget_text.h"

namespace varnook::frontend {

using text::toQString;

namespace {
constexpr const char* kReadyHint = "Ctrl+Enter でも生成できます。";
}  // namespace

GenerateBarWidget::GenerateBarWidget(GenerationController* controller, QWidget* parent)
    : QFrame(parent), controller_(controller) {
  setObjectName("generateBar");
  setAccessibleName("Generate");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  generate_ = new QPushButton("Generate", this);
  generate_->setObjectName("primary");
  generate_->setAccessibleName("Generate");
  generate_->setMinimumHeight(38);
  generate_->setCursor(Qt::PointingHandCursor);
  connect(generate_, &QPushButton::clicked, controller_, &GenerationController::generate);
  stop_ = new QPushButton("Stop", this);
  stop_->setObjectName("danger");
  stop_->setAccessibleName("Stop");
  stop_->setMinimumHeight(38);
  stop_->setCursor(Qt::PointingHandCursor);
  connect(stop_, &QPushButton::clicked, controller_, &GenerationController::stop);
  row->addWidget(generate_, 1);
  row->addWidget(stop_);
  layout->addLayout(row);

  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  layout->addWidget(progress_);
  status_ = makeClippedLabel({}, "small", this);
  status_->setWordWrap(false);
  layout->addWidget(status_);

  // Qt treats the main Return key and the keypad Enter as different keys, so each needs its own
  // shortcut.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &GenerateBarWidget::pressGenerate);
  }
  generate_->setToolTip("Generate (Ctrl+Enter)");

  connect(controller_, &GenerationController::stateChanged, this, &GenerateBarWidget::render);
  connect(controller_, &GenerationController::jobProgressChanged, this, &GenerateBarWidget::render);
  render();
}

void GenerateBarWidget::pressGenerate() {
  if (generate_->isEnabled()) generate_->click();
}

void GenerateBarWidget::render() {
  const GenerateReadiness ready = controller_->generateReadiness();
  // Submitting counts as running for the display, so Stop and the bar appear at once, but Stop
  // stays disabled until the controller reports a running job.
  const bool running = controller_->running() || controller_->panel().status == PanelStatus::Submitting;
  generate_->setEnabled(ready.enabled);
  generate_->setText(running ? "Generating..." : "Generate");
  stop_->setVisible(running);
  stop_->setEnabled(controller_->running());

  const GenerationOutputState& out = controller_->output();
  const JobProgressView view = jobProgressView(out.jobProgress, out.preview, controller_->running());
  progress_->setVisible(running);
  if (view.visible && view.determinate) {
    // The range is fixed at 1000 steps, so a value of 250 fills a quarter of the bar.
    progress_->setRange(0, 1000);
    progress_->setValue(view.value);
  } else {
    progress_->setRange(0, 0);  // busy until ComfyUI reports steps
  }
  std::string text;
  if (running) {
    // Before progress is visible a fixed "preparing to send" text stands in. An empty detail also
    // drops the separator, leaving the headline alone.
    text = view.visible ? view.headline + (view.detail.empty() ? "" : "  ·  " + view.detail) : std::string("送信準備中です。");
  } else {
    text = ready.enabled ? kReadyHint : ready.reason;
  }
  setLabelText(status_, text);
  // The label is a single unwrapped line, so the tooltip carries the full text.
  status_->setToolTip(toQString(text));
  // The error tone is kept for an idle bar that cannot generate. During a run Generate may be
  // disabled too, and that is not an error.
  setStyleProperty(status_, "tone", !running && !ready.enabled ? "error" : "neutral");
}

}  // namespace varnook::frontend
