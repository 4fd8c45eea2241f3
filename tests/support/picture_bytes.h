#pragma once

// A PNG of one colour, encoded by Qt: a real picture for the decoders and
// thumbnailers under test.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <string>

namespace varnook::testing {

inline std::string solidPngBytes(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace varnook::testing
