#pragma once

#include <cmath>

namespace varnook {

// To the nearest integer, halves up (2.5 → 3, -2.5 → -2): the one rounding of
// typed and stored settings, graph sizes and measured durations.
inline double roundHalfUp(double value) { return std::floor(value + 0.5); }

}  // namespace varnook
