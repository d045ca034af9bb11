// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/LatLongLookup.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/ProbeTurn.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>

#include <algorithm>
#include <cmath>

namespace lumImage {

using lumLinear::VectorFlt;
using lumLinear::vectorFromDoubles;

namespace {

using numbers::kPi;

using RgbImage = TypedImage<FloatPixel3<float>>;

/// The probe's light in a map direction: bilinear for a latitude-longitude
/// map, the covering pixel otherwise (u * width in float, truncated).
FloatPixel3<float> sampleMap(const EnvironmentMap& map, const VectorFlt& d) {
    if (map.type == EnvironmentMap::kLatLong)
        return sampleLatLong(map, d);
    const auto& img = static_cast<const RgbImage&>(*map.image);
    float u = 0, v = 0;
    map.dirToCoord(d, u, v);
    const int x = std::min(std::max(int(u * img.width), 0), img.width - 1);
    const int y = std::min(std::max(int(v * img.height), 0), img.height - 1);
    return img.pixels[size_t(y) * size_t(img.width) + size_t(x)];
}

} // namespace

VectorFlt ProbeTurn::apply(const VectorFlt& d) const {
    double x = d.x, y = d.y, z = d.z;
    if (upIsY) {
        const double ny = -z, nz = y;
        y = ny;
        z = nz;
    }
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    return vectorFromDoubles(x * c - y * s, x * s + y * c, z);
}

VectorFlt ProbeTurn::invert(const VectorFlt& d) const {
    const double a = -degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    double x = d.x * c - d.y * s, y = d.x * s + d.y * c, z = d.z;
    if (upIsY) {
        const double ny = z, nz = -y;
        y = ny;
        z = nz;
    }
    return vectorFromDoubles(x, y, z);
}

void ProbeTurn::matrix(double m[3][3]) const {
    // The turn about +Z after the quarter turn about +X that takes +Y to +Z
    // (x, y, z) -> (x, -z, y), as apply() composes them.
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    const double up[3][3] = {{1, 0, 0},
                             {0, upIsY ? 0.0 : 1.0, upIsY ? -1.0 : 0.0},
                             {0, upIsY ? 1.0 : 0.0, upIsY ? 0.0 : 1.0}};
    const double about[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m[r][k] = about[r][0] * up[0][k] + about[r][1] * up[1][k] + about[r][2] * up[2][k];
}

Image* turnProbe(const EnvironmentMap& map, const ProbeTurn& turn, int width) {
    if (!map.image || map.image->pixelType != kFloat3 || map.image->width < 1 ||
        map.image->height < 1)
        return nullptr;
    const int w = std::max(2, width), h = w / 2;
    RgbImage* out = new RgbImage();
    out->allocate(w, h);
    out->setWrap(true, false);
    LatLongMap layout(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            VectorFlt d;
            layout.coordToDir(pixelCentre(i, out->invWidth), pixelCentre(j, out->invHeight), d);
            out->pixels[size_t(j) * size_t(w) + size_t(i)] = sampleMap(map, turn.invert(d));
        }
    }
    return out;
}

} // namespace lumImage
