// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rounding helper shared by the map layouts. Their value of pi is
// numbers::kPiRoundedToFloat (<lumImage/host/MathConstants.h>).
#pragma once

namespace lumImage {
namespace mapmath {

/// Rounds a value computed in double to float.
inline float f(double v) {
    return float(v);
}

} // namespace mapmath
} // namespace lumImage
