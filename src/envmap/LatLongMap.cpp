// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/LatLongMap.h>

#include "envmap/MapMath.h"

#include <lumImage/host/MathConstants.h>

#include <cmath>

namespace lumImage {

using mapmath::f;
// The layouts compute their angles with pi rounded to float.
using numbers::kPiRoundedToFloat;
using numbers::kTwoPiRoundedToFloat;

LatLongMap::LatLongMap(int width, int height) : EnvironmentMap(kLatLong), omegaFactor(0.0f) {
    computeOmegaFactor(width, height);
}

LatLongMap::LatLongMap(const LatLongMap& other)
    : EnvironmentMap(other), omegaFactor(other.omegaFactor) {}

void LatLongMap::computeOmegaFactor(int width, int height) {
    omegaFactor = f((kTwoPiRoundedToFloat / double(float(width))) *
                    (kPiRoundedToFloat / double(float(height))));
}

bool LatLongMap::isValidCoord(float, float) const {
    return true;
}

bool LatLongMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                            bool wantSolidAngle) const {
    // Both outer edges are the meridian through +Y. The single-precision pi is
    // slightly larger than pi, so exchanging them makes dirToCoord give back u
    // near 0 for the direction of u = 0 and u = 1 for that of u = 1.
    if (u == 0.0f)
        u = 1.0f;
    else if (u == 1.0f)
        u = 0.0f;
    const float lambda = f(double(f(2.0 * u - 1.0)) * kPiRoundedToFloat);
    const float beta = f(double(f(2.0 * v - 1.0)) * kPiRoundedToFloat * 0.5);
    float c = f(std::cos(double(beta)));
    if (c < 0.0f) // only by rounding at the poles
        c = 0.0f;
    dir.x = f(-double(f(std::sin(double(lambda)))) * c);
    dir.y = f(-double(f(std::cos(double(lambda)))) * c);
    dir.z = f(std::sin(double(beta)));
    if (wantSolidAngle)
        solidAngle = f(double(omegaFactor) * c);
    return true;
}

bool LatLongMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir) const {
    float scratch;
    return coordToDir(u, v, dir, scratch, false);
}

void LatLongMap::dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const {
    const float lambda = f(std::atan2(-double(dir.x), -double(dir.y)));
    u = f((double(f(double(lambda) / kPiRoundedToFloat)) + 1.0) * 0.5);
    double z = dir.z;
    z = z < -1.0 ? -1.0 : (z > 1.0 ? 1.0 : z);
    const float beta = f(std::asin(z));
    v = f((double(f(2.0 * beta / kPiRoundedToFloat)) + 1.0) * 0.5);
}

} // namespace lumImage
