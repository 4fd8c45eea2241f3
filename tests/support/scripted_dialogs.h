/*
 * Answers dialog questions from queues, so code that asks the user can run unattended. Each call
 * first records what was asked, then takes the oldest answer from the queue for its kind of
 * question. The questions of all kinds share one list, which keeps their order across kinds, while
 * a leftover answer waits for the next question of its own kind. Answers have to be queued before
 * the question comes, because nothing waits for them.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "frontend/services/dialogs.h"

namespace varnook::testing {

// Dialogs whose answers the test queues in advance; records every question.
// An unanswered question counts as Cancel.
class ScriptedDialogs final : public frontend::Dialogs {
 public:
  std::deque<bool> confirmAnswers;
  // A queued nullopt is a Cancel in the middle of a sequence; an empty queue has the same effect.
  std::deque<std::optional<int>> chooseAnswers;
  std::deque<std::optional<std::string>> folderAnswers;
  std::deque<std::optional<std::string>> openFileAnswers;
  std::deque<std::optional<std::string>> saveFileAnswers;
  std::vector<std::string> asked;  // questions and titles, in order
  std::vector<std::string> folderInitials;  // initial folder of each folder question
  std::vector<std::vector<std::string>> choices;  // the answers offered by each choose()

  bool confirm(const std::string& question) override {
    asked.push_back(question);
    return pop(confirmAnswers, false);
  }
  std::optional<int> choose(const std::string& question, const std::vector<std::string>& answers) override {
    asked.push_back(question);
    choices.push_back(answers);
    return pop(chooseAnswers, std::optional<int>{});
  }
  std::optional<std::string> chooseFolder(const std::string& title, const std::string& initialFolder) override {
    asked.push_back(title);
    folderInitials.push_back(initialFolder);
    return pop(folderAnswers, std::optional<std::string>{});
  }
  std::optional<std::string> chooseOpenFile(const std::string& title, const std::string&) override {
    asked.push_back(title);
    return pop(openFileAnswers, std::optional<std::string>{});
  }
  std::optional<std::string> chooseSaveFile(const std::string& title, const std::string&, const std::string&) override {
    asked.push_back(title);
    return pop(saveFileAnswers, std::optional<std::string>{});
  }

 private:
  template <typename T>
  static T pop(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    // Moved out first, because pop_front destroys the element.
    T v = std::move(queue.front());
    queue.pop_front();
    return v;
  }
};

}  // namespace varnook::testing
