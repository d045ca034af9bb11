// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Constants and rounding helpers shared by the map layouts.
#pragma once

namespace lumImage {
namespace mapmath {

/// The single-precision pi taken as a double, and twice it.
constexpr double kPi = 3.1415927410125732;
constexpr double kTwoPi = 6.2831854820251465;

/// Rounds a value computed in double to float.
inline float f(double v) {
    return float(v);
}

} // namespace mapmath
} // namespace lumImage
