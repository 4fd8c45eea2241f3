#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

namespace varnook::frontend {

class ServersController;

// The connection tab's server list: every server with its state, response
// time, queue, device and VRAM, a switch, a test and a remove button each,
// a line to add one; below it the queue of every server with a cancel per
// item. While it is shown the servers are checked every few seconds.
class ServerListSection : public QFrame {
  Q_OBJECT

 public:
  explicit ServerListSection(ServersController* servers, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Row {
    QFrame* frame;
    QLabel* badge;
    QLabel* name;
    QLabel* url;
    QLabel* detail;
    QLabel* message;
    QCheckBox* enabled;
    QPushButton* test;
    QPushButton* remove;
  };
  Row makeRow(std::size_t index);
  void render();
  void renderQueues();
  void addServer();

  ServersController* servers_;
  QVBoxLayout* rowsLayout_;
  std::vector<Row> rows_;
  QLineEdit* addUrl_;
  QLineEdit* addName_;
  QPushButton* add_;
  QLabel* addRefusal_;
  QLabel* queueStatus_;
  QPushButton* refreshQueue_;
  QVBoxLayout* queueLayout_;
  QWidget* queueBody_ = nullptr;
};

}  // namespace varnook::frontend
