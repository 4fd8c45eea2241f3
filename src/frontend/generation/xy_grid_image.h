#pragma once

// The labelled image of a finished X/Y grid: the cells' pictures scaled to a
// common size in their columns and rows, the X axis's name and values on the
// top edge, the Y axis's on the left. It is drawn on a QImage, off the UI
// thread (the grid's run does it on its own thread); the cells are decoded
// and scaled by a few threads the composer starts and joins, each writing
// into its own cells of the canvas.
//
// Memory is bounded: the canvas holds at most kMaxGridCanvasPixels whatever
// the cells' size, and each decoding thread holds one picture at a time.

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "base/image_bytes.h"
#include "base/result.h"

namespace varnook::frontend {

// A cell's longest side on the grid image...
inline constexpr int kMaxGridCellSide = 512;
// ...and the cells together at most 16 megapixels (64 MB as 32-bit pixels):
// a hundred 1-megapixel cells become 400-pixel cells.
inline constexpr std::int64_t kMaxGridCanvasPixels = std::int64_t{16} * 1000 * 1000;

struct GridImageInput {
  std::string xTitle;  // "Steps"
  std::string yTitle;  // empty without a Y axis
  std::vector<std::string> columnLabels;
  std::vector<std::string> rowLabels;  // one empty label without a Y axis
  // Row by row, left to right; an empty picture is a cell without an image
  // (failed or not run), drawn as an empty frame.
  std::vector<ImageBytes> cells;
  // The cells' shape, width over height (the settings' size).
  double aspect = 1.0;
  // The longest side the cells were generated at: they are not drawn larger
  // (0: no such limit).
  int nativeSide = 0;
  // How many threads decode the cells; 0: one per core, at most 8.
  int decoders = 0;
};

struct GridImage {
  QImage image;
  int cellWidth = 0;
  int cellHeight = 0;
  // The strips the labels are drawn in.
  int topStrip = 0;
  int leftStrip = 0;
  int decodedCells = 0;
};

// Fails only for an input with no cells or labels that do not match the cells.
Result<GridImage> composeGridImage(const GridImageInput& input);

// The picture as a PNG file, with light compression: a 16-megapixel grid is
// written in well under a second.
std::string encodeGridPng(const QImage& image);

}  // namespace varnook::frontend
