// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/image/ImageConvert.h>

#include "envmap/MapMath.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace lumImage {

using mapmath::f;

namespace {

// Cell of each face along the long axis of the cross (four cells) and along
// the short axis (three cells).
const int32_t kLongAxisCell[6] = {2, 2, 1, 3, 2, 0};
const int32_t kShortAxisCell[6] = {2, 0, 1, 1, 1, 1};

// Turns an image by half a turn: reversing the order of all pixels reverses
// the rows and every row. Works on every pixel type through its size.
void halfTurn(Image& image) {
    const size_t ps = image.pixelSize();
    const size_t n =
        size_t(image.width > 0 ? image.width : 0) * size_t(image.height > 0 ? image.height : 0);
    unsigned char* p = static_cast<unsigned char*>(image.data());
    if (!p || n < 2)
        return;
    std::vector<unsigned char> tmp(ps);
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        std::memcpy(tmp.data(), p + i * ps, ps);
        std::memcpy(p + i * ps, p + j * ps, ps);
        std::memcpy(p + j * ps, tmp.data(), ps);
    }
}

// The fractional part of a cell coordinate as float, and its cell index when
// the coordinate lies inside [0, cells); -1 otherwise.
int cellOf(float c, int cells, float& frac) {
    if (c >= 0.0f && c < float(cells)) {
        const int i = int(c);
        frac = f(double(c) - double(i));
        return i;
    }
    frac = std::isfinite(c) ? f(double(c) - std::trunc(double(c))) : 0.0f;
    return -1;
}

} // namespace

CrossMap::CrossMap(int faceWidth, int faceHeight, bool isHorizontal)
    : EnvironmentMap(kCross), horizontal(isHorizontal), xOffset(nullptr), yOffset(nullptr),
      omegaFactor(0.0f) {
    setupOffset();
    computeOmegaFactor(faceWidth, faceHeight);
}

CrossMap::CrossMap(int faceSize, bool isHorizontal) : CrossMap(faceSize, faceSize, isHorizontal) {}

CrossMap::CrossMap(const CrossMap& other)
    : EnvironmentMap(other), horizontal(other.horizontal), xOffset(other.xOffset),
      yOffset(other.yOffset), omegaFactor(other.omegaFactor) {}

void CrossMap::setupOffset() {
    xOffset = horizontal ? kLongAxisCell : kShortAxisCell;
    yOffset = horizontal ? kShortAxisCell : kLongAxisCell;
}

void CrossMap::computeOmegaFactor(int faceWidth, int faceHeight) {
    // A face spans a, b = -1 ... 1 on the plane at distance 1, so the pixel at
    // its centre covers (2 / w)(2 / h) of that plane, which is its solid angle.
    omegaFactor = f((2.0 / double(float(faceWidth))) * (2.0 / double(float(faceHeight))));
}

bool CrossMap::crossToCube(float u, float v, int& face, float& s, float& t) const {
    face = -1;
    const int cols = horizontal ? 4 : 3, rows = horizontal ? 3 : 4;
    const float U = f(double(u) * cols), V = f(double(v) * rows);
    const int i = cellOf(U, cols, s);
    const int j = cellOf(V, rows, t);
    if (i < 0 || j < 0)
        return false;
    for (int k = 0; k < 6; ++k) {
        if (xOffset[k] == i && yOffset[k] == j) {
            face = k;
            break;
        }
    }
    if (face == 5) {
        s = f(1.0 - double(s));
        t = f(1.0 - double(t));
    }
    return face != -1;
}

void CrossMap::cubeToCross(float s, float t, int face, float& u, float& v) const {
    if (face < 0 || face > 5) {
        u = v = 0.0f;
        return;
    }
    if (face == 5) {
        u = f((1.0 - double(s)) + xOffset[5]);
        v = f((1.0 - double(t)) + yOffset[5]);
    } else {
        u = f(double(xOffset[face]) + s);
        v = f(double(yOffset[face]) + t);
    }
    if (horizontal) {
        u = f(double(u) * 0.25);
        v = f(double(v) / 3.0);
    } else {
        u = f(double(u) / 3.0);
        v = f(double(v) * 0.25);
    }
}

void CrossMap::copyFace(const Image& cross, Image& face, int faceIndex) const {
    const int cols = horizontal ? 4 : 3, rows = horizontal ? 3 : 4;
    if (faceIndex < 0 || faceIndex > 5 || face.pixelType != cross.pixelType)
        return;
    if (cross.width < 0 || cross.height < 0 || cross.width % cols != 0 || cross.height % rows != 0)
        return;
    const int cw = cross.width / cols, ch = cross.height / rows;
    if (&cross == &face) {
        // Sizing the face would free the cross it is cut from: cut it from a
        // copy.
        lum::Reference<Image> copy(cross.clone());
        copyFace(*copy, face, faceIndex);
        return;
    }
    face.allocate(cw, ch);
    imageCopyOut(cross, face, xOffset[faceIndex] * cw, yOffset[faceIndex] * ch);
    if (faceIndex == 5)
        halfTurn(face);
}

bool CrossMap::isValidCoord(float u, float v) const {
    int face;
    float s, t;
    return crossToCube(u, v, face, s, t);
}

bool CrossMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                          bool wantSolidAngle) const {
    int face;
    float s, t;
    if (!crossToCube(u, v, face, s, t)) {
        solidAngle = 0.0f;
        return false;
    }
    const float a = f(2.0 * s - 1.0), b = f(2.0 * t - 1.0);
    switch (face) {
    case 0:
        dir.set(-1.0f, a, b);
        break;
    case 1:
        dir.set(1.0f, -a, b);
        break;
    case 2:
        dir.set(-a, -b, -1.0f);
        break;
    case 3:
        dir.set(-a, b, 1.0f);
        break;
    case 4:
        dir.set(-a, -1.0f, b);
        break;
    default:
        dir.set(a, 1.0f, b);
        break;
    }
    dir.normalize();
    if (wantSolidAngle) {
        // A pixel at (a, b) lies at distance d = sqrt(1 + a^2 + b^2) and is
        // seen at the angle whose cosine is 1 / d, so its solid angle is its
        // plane area times cos / d^2 = omegaFactor / d^3.
        const double d2 = 1.0 + double(a) * a + double(b) * b;
        solidAngle = f(double(omegaFactor) / (d2 * std::sqrt(d2)));
    }
    return true;
}

bool CrossMap::coordToDir(float u, float v, lumLinear::VectorFlt& dir) const {
    float scratch;
    return coordToDir(u, v, dir, scratch, false);
}

void CrossMap::dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const {
    const float ax = std::fabs(dir.x), ay = std::fabs(dir.y), az = std::fabs(dir.z);
    int face;
    float m, p, q;
    if (ax >= ay && ax >= az) { // ties go to X
        if (ax == 0.0f) {
            u = v = 0.0f;
            return;
        }
        m = f(1.0 / double(ax));
        face = dir.x > 0.0f ? 1 : 0;
        p = dir.x > 0.0f ? -dir.y : dir.y;
        q = dir.z;
    } else if (ay >= az) { // ties between Y and Z go to Y
        m = f(1.0 / double(ay));
        face = dir.y > 0.0f ? 5 : 4;
        p = dir.y > 0.0f ? dir.x : -dir.x;
        q = dir.z;
    } else {
        m = f(1.0 / double(az));
        face = dir.z > 0.0f ? 3 : 2;
        p = -dir.x;
        q = dir.z > 0.0f ? dir.y : -dir.y;
    }
    const float s = f((double(f(double(p) * m)) + 1.0) * 0.5);
    const float t = f((double(f(double(q) * m)) + 1.0) * 0.5);
    cubeToCross(s, t, face, u, v);
}

} // namespace lumImage
