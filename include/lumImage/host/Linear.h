// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

namespace lumLinear {

/// Tolerance for single-precision comparisons. Positive and at least 6e-8, so
/// that u * (1 - epsilonTolFlt) rounded to float stays below 1 for u = 1.
constexpr float epsilonTolFlt = 1e-6f;

/// A direction or point of three floats.
struct LUM_API VectorFlt {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    VectorFlt() = default;
    VectorFlt(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    void set(float ax, float ay, float az) {
        x = ax;
        y = ay;
        z = az;
    }
    void set(const float* v) { set(v[0], v[1], v[2]); }
    /// Scales to unit length; a zero vector, or one with an infinite or NaN
    /// component, stays as it is.
    void normalize();
};

/// A vector from double components, each rounded to float.
inline VectorFlt vectorFromDoubles(double x, double y, double z) {
    return VectorFlt(float(x), float(y), float(z));
}

/// A 4x4 matrix of doubles, m[row][column], row 0 first.
struct ProjMatrix {
    double m[4][4] = {};
};

} // namespace lumLinear
