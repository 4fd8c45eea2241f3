#pragma once

// The view benchmarks' scroll: a grid scrolled a page at a time to the end
// and back, each step painted at once and timed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <cstddef>
#include <vector>

struct GridScroll {
  std::size_t steps = 0;
  double medianMs = 0;
  double worstMs = 0;
};

inline GridScroll scrollDownAndBack(QListView* grid) {
  QScrollBar* bar = grid->verticalScrollBar();
  const int page = std::max(1, bar->pageStep());
  std::vector<double> paints;
  const auto step = [&](int value) {
    bar->setValue(value);
    QElapsedTimer t;
    t.start();
    grid->viewport()->repaint();
    paints.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  };
  for (int value = 0; value <= bar->maximum(); value += page) step(value);
  for (int value = bar->maximum(); value >= 0; value -= page) step(value);
  std::sort(paints.begin(), paints.end());
  GridScroll out;
  out.steps = paints.size();
  if (!paints.empty()) {
    out.medianMs = paints[paints.size() / 2];
    out.worstMs = paints.back();
  }
  return out;
}
