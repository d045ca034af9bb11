// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The circle constant, once for the whole library, in the two roundings the
// library uses.
//
// The constants live in their own namespace, lumImage::numbers, so that a
// host that writes `using namespace lumImage;` and keeps a kPi of its own
// (as hosts often do) still compiles.
#pragma once

namespace lumImage {
namespace numbers {

/// pi, the double nearest to it.
constexpr double kPi = 3.141592653589793;
/// 2 pi and 4 pi: kPi times a power of two, so exactly as rounded as kPi.
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kFourPi = 4.0 * kPi;

/// pi rounded to float, held as a double (8.7e-8 above pi). The map layouts
/// state their angle arithmetic in single precision with this value of pi
/// (EnvironmentMap.h), so their steps use it instead of kPi; nothing else
/// should.
constexpr double kPiRoundedToFloat = 3.1415927410125732;
/// 2 kPiRoundedToFloat, exactly.
constexpr double kTwoPiRoundedToFloat = 2.0 * kPiRoundedToFloat;

static_assert(kPiRoundedToFloat == double(float(kPi)), "pi rounded to float");

} // namespace numbers
} // namespace lumImage
