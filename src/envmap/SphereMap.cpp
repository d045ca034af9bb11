// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/SphereMap.h>

#include "envmap/MapMath.h"

#include <lumImage/host/MathConstants.h>

#include <cmath>

namespace lumImage {

using mapmath::f;
// The layouts compute their angles with pi rounded to float.
using numbers::kPiRoundedToFloat;
using numbers::kTwoPiRoundedToFloat;

SphereMap::SphereMap(int size) : SphereMap(size, size) {}

SphereMap::SphereMap(int width, int height) : EnvironmentMap(kSphere), omegaFactor(0.0f) {
    computeOmegaFactor(width, height);
}

SphereMap::SphereMap(const SphereMap& other)
    : EnvironmentMap(other), omegaFactor(other.omegaFactor) {}

void SphereMap::computeOmegaFactor(int width, int height) {
    omegaFactor = f((kTwoPiRoundedToFloat / double(float(width))) *
                    (kTwoPiRoundedToFloat / double(float(height))));
}

bool SphereMap::isValidCoord(float u, float v) const {
    const float du = f(double(u) - 0.5), dv = f(double(v) - 0.5);
    return double(du) * du + double(dv) * dv <= 0.25;
}

bool SphereMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                           bool wantSolidAngle) const {
    const float x = f(2.0 * u - 1.0), y = f(2.0 * v - 1.0);
    const float r = f(std::sqrt(double(f(double(x) * x + double(y) * y))));
    if (!(r <= 1.0f)) {
        solidAngle = 0.0f;
        return false;
    }
    // theta is the angle from -Y, phi the azimuth in the XZ plane.
    const float theta = f(double(r) * kPiRoundedToFloat);
    const float phi = f(std::atan2(double(y), double(x)));
    const float s = f(std::sin(double(theta)));
    dir.x = f(double(f(std::cos(double(phi)))) * s);
    dir.y = f(-std::cos(double(theta)));
    dir.z = f(double(f(std::sin(double(phi)))) * s);
    if (wantSolidAngle) {
        // The equal-angle projection stretches a pixel at angle theta by
        // theta / sin(theta) along the circle.
        const float g = std::fabs(theta) < 0.0001f ? 1.0f : f(double(s) / double(theta));
        solidAngle = f(double(g) * double(omegaFactor));
    }
    return true;
}

bool SphereMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir) const {
    float scratch;
    return coordToDir(u, v, dir, scratch, false);
}

void SphereMap::dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const {
    const float d = f(std::sqrt(double(f(double(dir.x) * dir.x + double(dir.z) * dir.z))));
    if (d == 0.0f) {
        // On the Y axis: -Y is the centre; +Y is the whole rim, of which we
        // return the point that coordToDir(1, 0.5) shows.
        if (dir.y > 0.0f) {
            u = 1.0f;
            v = 0.5f;
        } else {
            u = 0.5f;
            v = 0.5f;
        }
        return;
    }
    // A y beyond [-1, 1] (a direction that is not of unit length) is held at
    // the nearer pole instead of producing NaN.
    double ny = -double(dir.y);
    ny = ny < -1.0 ? -1.0 : (ny > 1.0 ? 1.0 : ny);
    const float angle = f(std::acos(ny));
    const float k = f((double(angle) * 0.5) / (double(d) * kPiRoundedToFloat));
    v = f(double(k) * dir.z + 0.5);
    u = f(double(k) * dir.x + 0.5);
}

} // namespace lumImage
