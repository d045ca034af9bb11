// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/LatLongLookup.h>

#include <algorithm>
#include <cmath>

namespace lumImage {

// Bilinear lookup with pixel centres at half-integers, wrapping across and clamping down. With w =
// 4 and u = 0, fx is -0.5, so columns 3 and 0 are blended equally across the seam.
FloatPixel3<float> sampleLatLongAt(const TypedImage<FloatPixel3<float>>& img, float u, float v) {
    const int w = img.width, h = img.height;
    const double fx = double(u) * w - 0.5;
    // Clamping before the floor keeps y0 inside the image; beyond the outer row centres the edge
    // row is used alone.
    const double fy = std::min(std::max(double(v) * h - 0.5, 0.0), double(h - 1));
    const int x0 = int(std::floor(fx));
    const int y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    // The remainder of a negative x0 is negative in C++, hence the added w: -1 becomes 3 for w =
    // 4.
    const int xa = ((x0 % w) + w) % w, xb = (xa + 1) % w;
    const int ya = y0, yb = std::min(y0 + 1, h - 1);
    auto at = [&](int x, int y) { return img.pixels[size_t(y) * size_t(w) + size_t(x)]; };
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const double top = at(xa, ya)[c] * (1 - ax) + at(xb, ya)[c] * ax;
        const double bottom = at(xa, yb)[c] * (1 - ax) + at(xb, yb)[c] * ax;
        out[c] = float(top * (1 - ay) + bottom * ay);
    }
    return FloatPixel3<float>(out[0], out[1], out[2]);
}

// The cast is unchecked: map.image must be non-null and hold FloatPixel3<float> pixels.
FloatPixel3<float> sampleLatLongAt(const EnvironmentMap& map, float u, float v) {
    return sampleLatLongAt(static_cast<const TypedImage<FloatPixel3<float>>&>(*map.image), u, v);
}

FloatPixel3<float> sampleLatLong(const EnvironmentMap& map, const lumLinear::VectorFlt& dir) {
    float u = 0, v = 0;
    map.dirToCoord(dir, u, v);
    return sampleLatLongAt(map, u, v);
}

} // namespace lumImage
