#pragma once

// The prompt list of the window: the file the user picked (or dropped), what
// it holds (its lines and items, the first problems with their lines) and
// running it as one queue through the generation controller. The file is
// read and planned on the task runner; the run plans it again on its own
// thread before anything is sent, so a file edited in between is run as it
// is then.

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/generation/generation_controller.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

struct PromptListState {
  std::string path;  // empty: none chosen
  bool loading = false;
  bool loaded = false;
  std::size_t lineCount = 0;
  std::size_t itemCount = 0;
  std::vector<std::string> problems;  // the first few, each naming its line
  std::size_t problemCount = 0;
  // This window started the run that is going on.
  bool running = false;

  bool ok() const { return loaded && problemCount == 0 && itemCount > 0; }
};

// Whether a dropped file looks like a prompt list (.txt or .jsonl).
bool looksLikePromptListFile(const std::string& path);

class PromptListController : public QObject {
  Q_OBJECT

 public:
  PromptListController(GenerationController* generation, std::shared_ptr<TaskRunner> tasks,
                       std::shared_ptr<Dialogs> dialogs, QObject* parent = nullptr);

  const PromptListState& state() const { return state_; }
  GenerationController& generation() const { return *generation_; }

  // "リストを選択…": the window's file dialog, then load().
  void choose();
  // Reads and checks the file on the runner against the screen as it is.
  void load(const std::string& path);
  // The first dropped file that looks like a list; false when there is none.
  bool loadDropped(const std::vector<std::string>& paths);
  // The same file again (edited, or the settings changed).
  void reload();
  void clear();
  // "リストを実行": the generation controller's list run.
  void run();
  // Off while nothing is loaded, the list has a problem, a run goes on or
  // the connection stands in the way; with the reason.
  GenerateReadiness readiness() const;

 signals:
  void changed();

 private:
  GenerationController* generation_;
  std::shared_ptr<TaskRunner> tasks_;
  std::shared_ptr<Dialogs> dialogs_;
  PromptListState state_;
  std::uint64_t token_ = 0;
};

}  // namespace varnook::frontend
