// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Lighting.h>

#include <lumImage/file/Failure.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/sh/RotationTable.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMIBL_SOURCE_DATA_DIR
#define LUMIBL_SOURCE_DATA_DIR ""
#endif

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

// --- Irradiance -------------------------------------------------------------

namespace {

// The library's matrix constants, widened from float as the matrices use them.
constexpr double kC1 = lumImage::kIrradianceC1;
constexpr double kC2 = lumImage::kIrradianceC2;
constexpr double kC3 = lumImage::kIrradianceC3;
constexpr double kC4 = lumImage::kIrradianceC4;
constexpr double kC5 = lumImage::kIrradianceC5;

// Channel 0 is red and 1 is green; any other index yields blue, so callers keep c within 0 to 2.
const lumLinear::ProjMatrix& channelMatrix(const lumImage::Irradiance& irr, int c) {
    return c == 0 ? irr.red : c == 1 ? irr.green : irr.blue;
}

} // namespace

// Fills out[channel][coefficient] by reading the upper triangle of each matrix, which is enough
// because the matrix is symmetric.
void irradianceCoefficients(const lumImage::Irradiance& irr, double out[3][9]) {
    // The record holds, per channel, the symmetric matrix that IrradianceAlg.h
    // lays out, so each coefficient is one entry divided by its constant.
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double* L = out[c];
        L[8] = m[0][0] / kC1;
        L[4] = m[0][1] / kC1;
        L[7] = m[0][2] / kC1;
        L[3] = m[0][3] / kC2;
        L[5] = m[1][2] / kC1;
        L[1] = m[1][3] / kC2;
        L[6] = m[2][2] / kC3;
        L[2] = m[2][3] / kC2;
        // The last diagonal entry mixes two coefficients, kC4 * L[0] - kC5 * L[6], so L[6] has to
        // be set before this line.
        L[0] = (m[3][3] + kC5 * L[6]) / kC4;
    }
}

// Evaluates the quadratic form v^T M v per channel, with no pixel lookups. The fourth component of
// v is 1, so the last row and column supply the linear and constant terms.
FloatPixel3<float> evaluateIrradiance(const lumImage::Irradiance& irr,
                                      const lumLinear::VectorFlt& n) {
    // x and y change sign and z does not: the matrices are read in a frame half a turn about z
    // from that of n.
    const double v[4] = {-double(n.x), -double(n.y), double(n.z), 1.0};
    float result[3];
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double e = 0.0;
        // Off-diagonal entries are visited twice, as (i, j) and (j, i), so m[0][3] adds 2 * v[0] *
        // m[0][3].
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                e += v[i] * m[i][j] * v[j];
        // A quadratic form can dip below zero for some normals; negative results become 0.
        result[c] = float(std::max(e, 0.0));
    }
    return FloatPixel3<float>(result[0], result[1], result[2]);
}

FloatPixel3<float> sampleLatLong(const EnvironmentMap& map, const lumLinear::VectorFlt& dir) {
    float u = 0, v = 0;
    map.dirToCoord(dir, u, v);
    return sampleLatLongAt(map, u, v);
}

// Bilinear lookup that wraps in u and clamps in v. The image must be an RgbImage, as the cast is
// unchecked.
FloatPixel3<float> sampleLatLongAt(const EnvironmentMap& map, float u, float v) {
    const auto& img = static_cast<const RgbImage&>(*map.image);
    const int w = img.width, h = img.height;
    // Pixel centres sit at (i + 0.5) / w.
    const double fx = double(u) * w - 0.5;
    const double fy = std::min(std::max(double(v) * h - 0.5, 0.0), double(h - 1));
    const int x0 = int(std::floor(fx));
    const int y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    // % keeps the sign of a negative x0, hence the second step. With w = 4 and u = 0, fx is -0.5,
    // x0 is -1, xa is 3 and xb is 0, so the two edge columns blend equally across the seam.
    const int xa = ((x0 % w) + w) % w, xb = (xa + 1) % w;
    // fy is already clamped, so only the upper neighbour can leave the image; on the last row both
    // rows coincide.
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

} // namespace lumImage::bake
