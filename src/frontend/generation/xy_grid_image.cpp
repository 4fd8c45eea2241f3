#include "frontend/generation/xy_grid_image.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/text/unicode_text.h"
#include "frontend/services/image_limits.h"

namespace varnook::frontend {

namespace {

const QColor kBackground(250, 250, 249);
const QColor kCellEmpty(232, 232, 230);
const QColor kText(28, 28, 30);
const QColor kMuted(96, 96, 102);
const QColor kRule(208, 208, 204);

constexpr int kGap = 4;  // between cells

// The picture scaled into a w × h box (aspect kept, centred), as 32-bit
// pixels; null when it does not decode or claims too many pixels.
QImage decodeInto(const ImageBytes& picture, int w, int h) {
  const SharedBytes& bytes = picture.bytes();
  if (!bytes || bytes->empty()) return {};
  QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize stored = reader.size();
  if (stored.isValid() && !withinDecodeLimit(stored.width(), stored.height())) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  image = image.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image.convertToFormat(QImage::Format_RGB32);
}

// Copies `cell` into the canvas at (x, y), row by row. Each thread writes only
// its own cells' rows, so the threads never touch the same bytes.
void blit(uchar* canvas, qsizetype bytesPerLine, const QImage& cell, int x, int y) {
  const auto rowBytes = static_cast<std::size_t>(cell.width()) * 4;
  for (int row = 0; row < cell.height(); ++row) {
    std::memcpy(canvas + (y + row) * bytesPerLine + static_cast<qsizetype>(x) * 4, cell.constScanLine(row), rowBytes);
  }
}

QString elided(const QFontMetrics& metrics, const std::string& text, int width) {
  return metrics.elidedText(text::toQString(text), Qt::ElideMiddle, width);
}

}  // namespace

Result<GridImage> composeGridImage(const GridImageInput& input) {
  const int columns = static_cast<int>(input.columnLabels.size());
  const int rows = static_cast<int>(input.rowLabels.size());
  if (columns == 0 || rows == 0 || input.cells.size() != static_cast<std::size_t>(columns) * rows) {
    return Result<GridImage>::failure("グリッド画像のセル数が軸と合いません。");
  }
  GridImage out;
  // The common cell size: the longest side within the cell limit and the
  // canvas budget, the shape of the settings' size.
  const double aspect = std::clamp(input.aspect > 0 ? input.aspect : 1.0, 0.125, 8.0);
  const double cells = static_cast<double>(columns) * rows;
  const double side = input.nativeSide > 0 ? std::min(input.nativeSide, kMaxGridCellSide) : kMaxGridCellSide;
  const double area = std::min(side * side * std::min(aspect, 1.0 / aspect),
                               static_cast<double>(kMaxGridCanvasPixels) / cells);
  out.cellWidth = std::max(16, static_cast<int>(std::floor(std::sqrt(area * aspect))));
  out.cellHeight = std::max(16, static_cast<int>(std::floor(std::sqrt(area / aspect))));

  // Labels: sized from the cells, so that a small grid is not all text.
  QFont font("Noto Sans CJK JP");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::clamp(std::min(out.cellWidth, out.cellHeight) / 14, 12, 26));
  QFont titleFont = font;
  titleFont.setBold(true);
  const QFontMetrics metrics(font);
  const QFontMetrics titleMetrics(titleFont);
  const int line = metrics.height();
  const int pad = line / 2;
  const bool hasY = !input.yTitle.empty();
  out.topStrip = pad + titleMetrics.height() + pad / 2 + line + pad;
  const QString yTitle = text::toQString(input.yTitle + " ↓");
  int widest = titleMetrics.horizontalAdvance(yTitle);
  for (const std::string& label : input.rowLabels) widest = std::max(widest, metrics.horizontalAdvance(text::toQString(label)));
  const int leftMax = std::max(out.cellWidth, 160);
  // A few pixels over the widest label: eliding to an exact width may cut it.
  out.leftStrip = hasY ? std::min(widest + 4, leftMax) + 2 * pad : pad;

  const int width = out.leftStrip + columns * out.cellWidth + (columns + 1) * kGap;
  const int height = out.topStrip + rows * out.cellHeight + (rows + 1) * kGap;
  out.image = QImage(width, height, QImage::Format_RGB32);
  if (out.image.isNull()) return Result<GridImage>::failure("グリッド画像のメモリを確保できませんでした。");
  out.image.fill(kBackground);
  const auto cellX = [&](int c) { return out.leftStrip + kGap + c * (out.cellWidth + kGap); };
  const auto cellY = [&](int r) { return out.topStrip + kGap + r * (out.cellHeight + kGap); };

  // The cells: decoded and scaled by a few threads, each taking the next cell.
  {
    QPainter painter(&out.image);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) painter.fillRect(cellX(c), cellY(r), out.cellWidth, out.cellHeight, kCellEmpty);
    }
  }
  uchar* canvas = out.image.bits();
  const qsizetype bytesPerLine = out.image.bytesPerLine();
  const int threads = std::clamp(input.decoders > 0 ? input.decoders
                                                    : static_cast<int>(std::thread::hardware_concurrency()),
                                 1, std::min(8, static_cast<int>(input.cells.size())));
  std::atomic<std::size_t> next{0};
  std::atomic<int> decoded{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < input.cells.size(); i = next++) {
      const QImage cell = decodeInto(input.cells[i], out.cellWidth, out.cellHeight);
      if (cell.isNull()) continue;
      const int c = static_cast<int>(i) % columns;
      const int r = static_cast<int>(i) / columns;
      blit(canvas, bytesPerLine, cell, cellX(c) + (out.cellWidth - cell.width()) / 2,
           cellY(r) + (out.cellHeight - cell.height()) / 2);
      ++decoded;
    }
  };
  {
    std::vector<std::jthread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }  // joined here
  out.decodedCells = decoded.load();

  // The labels.
  QPainter painter(&out.image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(kRule);
  painter.drawLine(out.leftStrip, out.topStrip - 1, width, out.topStrip - 1);
  if (hasY) painter.drawLine(out.leftStrip - 1, out.topStrip, out.leftStrip - 1, height);
  painter.setFont(titleFont);
  painter.setPen(kText);
  const QString xTitle = text::toQString(input.xTitle + "  →");
  painter.drawText(QRect(out.leftStrip + kGap, pad, width - out.leftStrip - 2 * kGap, titleMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, xTitle);
  if (hasY) {
    painter.drawText(QRect(pad, pad, out.leftStrip - 2 * pad, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(yTitle, Qt::ElideRight, out.leftStrip - 2 * pad));
  }
  painter.setFont(font);
  const int valuesY = pad + titleMetrics.height() + pad / 2;
  for (int c = 0; c < columns; ++c) {
    painter.setPen(kText);
    painter.drawText(QRect(cellX(c), valuesY, out.cellWidth, line), Qt::AlignCenter,
                     elided(metrics, input.columnLabels[static_cast<std::size_t>(c)], out.cellWidth - 4));
  }
  if (hasY) {
    for (int r = 0; r < rows; ++r) {
      painter.drawText(QRect(pad, cellY(r), out.leftStrip - 2 * pad, out.cellHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       elided(metrics, input.rowLabels[static_cast<std::size_t>(r)], out.leftStrip - 2 * pad));
    }
  }
  // A cell without an image says so.
  painter.setPen(kMuted);
  for (std::size_t i = 0; i < input.cells.size(); ++i) {
    if (!input.cells[i].empty()) continue;
    const int c = static_cast<int>(i) % columns;
    const int r = static_cast<int>(i) / columns;
    painter.drawText(QRect(cellX(c), cellY(r), out.cellWidth, out.cellHeight), Qt::AlignCenter, "—");
  }
  return out;
}

std::string encodeGridPng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Qt maps quality to zlib's level: 80 is level 1, a light one, so that a
  // large grid is written quickly; the file stays lossless.
  writer.setQuality(80);
  if (!writer.write(image)) return {};
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace varnook::frontend
