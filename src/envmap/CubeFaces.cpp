// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/LatLongLookup.h>
#include <lumImage/image/TypedImage.h>

#include <algorithm>

namespace lumImage {

using lumLinear::VectorFlt;
using lumLinear::vectorFromDoubles;

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;

} // namespace

// Faces 0 to 5 look along +X, -X, +Y, -Y, +Z and -Z, and any other number falls to -Z. This is not
// CrossMap's numbering, where face 0 is -X. The result is not unit length (a corner has length
// sqrt(3)), so callers normalise it.
VectorFlt cubeFaceDirection(int face, float sc, float tc) {
    switch (face) {
    case 0:
        return vectorFromDoubles(1, -tc, -sc);
    case 1:
        return vectorFromDoubles(-1, -tc, sc);
    case 2:
        return vectorFromDoubles(sc, 1, tc);
    case 3:
        return vectorFromDoubles(sc, -1, -tc);
    case 4:
        return vectorFromDoubles(sc, -tc, 1);
    default:
        return vectorFromDoubles(-sc, -tc, -1);
    }
}

// The caller receives a newly allocated image, at least one pixel wide. toMap turns each unit face
// direction into the one looked up in the map.
Image* cubeFaceFromLatLong(const EnvironmentMap& latLong, int face, int faceSize,
                           const CubeToMap& toMap) {
    const int f = std::max(1, faceSize);
    RgbImage* img = new RgbImage();
    img->allocate(f, f);
    for (int jTop = 0; jTop < f; ++jTop) {
        for (int i = 0; i < f; ++i) {
            // Pixel centres span the face symmetrically: with f = 4, i = 0 gives -0.75 and i = 3
            // gives 0.75.
            const float sc = float(2.0 * (i + 0.5) / f - 1.0);
            const float tc = float(2.0 * (jTop + 0.5) / f - 1.0);
            VectorFlt q = cubeFaceDirection(face, sc, tc);
            q.normalize();
            // jTop counts from the top of the face but rows are stored bottom first, so jTop = 0
            // fills the last row.
            img->pixels[size_t(f - 1 - jTop) * size_t(f) + size_t(i)] =
                sampleLatLong(latLong, toMap(q));
        }
    }
    return img;
}

Image* crossFromLatLong(const EnvironmentMap& latLong, int faceSize, const CubeToMap& toMap) {
    const int f = std::max(1, faceSize);
    RgbImage* c = new RgbImage();
    c->allocate(3 * f, 4 * f);
    const CrossMap layout(f, false);
    for (int j = 0; j < c->height; ++j) {
        for (int i = 0; i < c->width; ++i) {
            VectorFlt d;
            FloatPixel3<float>& p = c->pixels[size_t(j) * size_t(c->width) + size_t(i)];
            // Six of the twelve cells hold no face; coordToDir returns false there and the pixel
            // stays black.
            p = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
            if (layout.coordToDir(pixelCentre(i, c->invWidth), pixelCentre(j, c->invHeight), d))
                p = sampleLatLong(latLong, toMap(d));
        }
    }
    return c;
}

} // namespace lumImage
