// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The yardstick for specular maps: a tuned direct convolution of a
// latitude-longitude map with a Phong lobe, in float, branch-free, built for
// the machine with reassociation allowed so that the compiler vectorises the
// pixel sums, on every core of the pool. Geometry as the library's
// reference convolution: row i at theta = i pi/H, column j at phi = 2 pi j/W,
// every pixel weighted by its solid angle sin(theta) dtheta dphi.
#pragma once

#include "host/ParallelFor.h"

#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>

#include <cmath>
#include <vector>

namespace benchutil {

struct SoaSamples {
    std::vector<float> x, y, z, r, g, b; // padded with zero weight to a multiple of 16
};

inline SoaSamples soaOf(const lumImage::TypedImage<lumImage::FloatPixel3<float>>& map) {
    const double pi = lumImage::numbers::kPi;
    SoaSamples s;
    const int W = map.width, H = map.height;
    const double dArea = (pi / H) * (2.0 * pi / W);
    for (int i = 1; i < H; ++i) {
        const double theta = i * pi / H;
        const double omega = std::sin(theta) * dArea;
        for (int j = 0; j < W; ++j) {
            const double phi = 2.0 * pi * j / W;
            const auto& p = map(j, i);
            s.x.push_back(float(std::sin(theta) * std::cos(phi)));
            s.y.push_back(float(std::sin(theta) * std::sin(phi)));
            s.z.push_back(float(std::cos(theta)));
            s.r.push_back(float(p.r * omega));
            s.g.push_back(float(p.g * omega));
            s.b.push_back(float(p.b * omega));
        }
    }
    while (s.x.size() % 16) {
        for (auto* v : {&s.x, &s.y, &s.z, &s.r, &s.g, &s.b})
            v->push_back(0.0f);
    }
    return s;
}

template <int N> inline float powN(float c) {
    float result = 1.0f, base = c;
    for (int e = N; e > 0; e >>= 1) {
        if (e & 1)
            result *= base;
        base *= base;
    }
    return result;
}

/// The Phong-N specular map of `s` at the W x H grid directions.
template <int N>
void tunedPhong(const SoaSamples& s, int W, int H,
                lumImage::TypedImage<lumImage::FloatPixel3<float>>& out) {
    const double pi = lumImage::numbers::kPi;
    out.allocate(W, H);
    const float norm = float((N + 1) / (2.0 * pi));
    const size_t count = s.x.size();
    lumUtil::parallelFor(W * H, [&](int first, int last) {
        for (int pixel = first; pixel < last; ++pixel) {
            const int i = pixel / W, j = pixel % W;
            const double theta = i * pi / H, phi = 2.0 * pi * j / W;
            const float rx = float(std::sin(theta) * std::cos(phi));
            const float ry = float(std::sin(theta) * std::sin(phi));
            const float rz = float(std::cos(theta));
            const float* __restrict x = s.x.data();
            const float* __restrict y = s.y.data();
            const float* __restrict z = s.z.data();
            const float* __restrict lr = s.r.data();
            const float* __restrict lg = s.g.data();
            const float* __restrict lb = s.b.data();
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (size_t k = 0; k < count; ++k) {
                float c = rx * x[k] + ry * y[k] + rz * z[k];
                c = c > 0.0f ? c : 0.0f;
                const float w = powN<N>(c);
                r += w * lr[k];
                g += w * lg[k];
                b += w * lb[k];
            }
            out.pixels[pixel] = lumImage::FloatPixel3<float>(norm * r, norm * g, norm * b);
        }
    });
}

} // namespace benchutil
