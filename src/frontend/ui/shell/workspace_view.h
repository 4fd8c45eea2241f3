#pragma once

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <array>

namespace varnook::frontend {

// The three workspace columns (image, prompt, settings). Each column scrolls
// on its own; on narrower windows the columns fold into two, then one.
class WorkspaceView : public QWidget {
  Q_OBJECT

 public:
  enum Column { ImageColumn = 0, PromptColumn = 1, SettingsColumn = 2 };

  explicit WorkspaceView(QWidget* parent = nullptr);

  // Cards are added to a column's content; the fold keeps their order.
  QVBoxLayout* column(Column c) const { return contentLayouts_[c]; }
  QWidget* columnContent(Column c) const { return contents_[c]; }

  // A widget pinned below a column's scrolling content (it does not scroll
  // away); it follows the column when the columns fold.
  void setColumnFooter(Column c, QWidget* footer);

  void setColumnCount(int count);
  int columnCount() const { return columnCount_; }
  // The scroll areas in use, left to right.
  QList<QScrollArea*> visibleScrollAreas() const;

 private:
  void placeFooter(int c);

  std::array<QWidget*, 3> contents_{};
  std::array<QVBoxLayout*, 3> contentLayouts_{};
  std::array<QWidget*, 3> frames_{};  // a scroll area with the footers below it
  std::array<QVBoxLayout*, 3> frameLayouts_{};
  std::array<QScrollArea*, 3> scrolls_{};
  std::array<QWidget*, 3> footers_{};
  std::array<QWidget*, 3> holders_{};  // what each scroll area shows
  std::array<QVBoxLayout*, 3> holderLayouts_{};
  std::array<int, 3> target_{0, 1, 2};  // the scroll area each column's content is in
  int columnCount_ = 0;
};

}  // namespace varnook::frontend
