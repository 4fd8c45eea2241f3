#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnook::frontend {

// Modal questions and pickers. Every "are you sure?" goes through here, so
// tests answer them with ScriptedDialogs instead of a human.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A blocking OK/Cancel question; true for OK.
  virtual bool confirm(const std::string& question) = 0;

  // A blocking question with several answers, one button each, in order;
  // the index of the answer, or nothing when the dialog is dismissed.
  virtual std::optional<int> choose(const std::string& question, const std::vector<std::string>& answers) = 0;

  // The platform's folder picker; nothing when the user cancels.
  virtual std::optional<std::string> chooseFolder(const std::string& title, const std::string& initialFolder) = 0;

  // A file to open; `filter` as Qt writes it ("JSON (*.json)").
  virtual std::optional<std::string> chooseOpenFile(const std::string& title, const std::string& filter) = 0;

  // Where to save a file ("download"); nothing when cancelled.
  virtual std::optional<std::string> chooseSaveFile(const std::string& title, const std::string& suggestedName,
                                                    const std::string& filter) = 0;
};

}  // namespace varnook::frontend
