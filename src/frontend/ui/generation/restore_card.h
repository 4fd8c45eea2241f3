#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace varnook::frontend {

class HistoryController;

// The card shown above the extraction panel while the current image is one
// of our own outputs: it offers the record's prompts, settings and workflow
// instead of an analysis.
class RestoreCard : public QWidget {
  Q_OBJECT

 public:
  explicit RestoreCard(HistoryController* history, QWidget* parent = nullptr);

  QPushButton* button(const QString& text) const;
  // "File", "Mode", "Workflow", "Seed" or "Created".
  QString fieldValue(const QString& label) const;
  QLabel* sourceLabel() const { return source_; }

 private:
  void render();

  HistoryController* history_;
  QLabel* source_;
  QLabel* file_;
  QLabel* mode_;
  QLabel* workflow_;
  QLabel* seed_;
  QLabel* created_;
};

}  // namespace varnook::frontend
