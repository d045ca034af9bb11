// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/IntRange2d.h>
#include <lumImage/host/PixelTypeId.h>
#include <lumImage/host/ReferenceCount.h>

#include <cstddef>

namespace lumImage {

/// Polymorphic image base. Row 0 is the bottom row of the picture and the first
/// row in memory; pixel (x, y) is element y * width + x of the pixel array.
/// Library code reads the members directly.
class LUM_API Image : public lum::ReferenceCount {
public:
    explicit Image(PixelTypeId type)
        : pixelType(type), width(0), height(0), invWidth(0.0f), invHeight(0.0f), wrapU(false),
          wrapV(false) {}
    ~Image() override;

    /// Bytes per pixel.
    virtual size_t pixelSize() const = 0;
    /// Bytes held: the object itself plus the pixel array when there is one.
    virtual size_t memoryUsage() const = 0;
    /// A new, empty image of the same pixel type.
    virtual Image* createEmpty() const = 0;
    /// A new image with a copy of the size, inverse sizes, wrap flags and pixels.
    virtual Image* clone() const = 0;
    /// Makes room for width * height pixels; keeps the owned array when the
    /// pixel count is unchanged. Negative sizes give an empty 0 x 0 image.
    virtual void allocate(int width, int height) = 0;
    /// The pixel array, or null.
    virtual void* data() = 0;
    virtual const void* data() const = 0;

    /// Maps a column in 0 ... width and a row in 0 ... height to indices inside
    /// the image: one past the end wraps to 0 with the wrap flag set and
    /// clamps to the last index otherwise.
    void frame(int& x, int& y) const {
        if (x >= width)
            x = wrapU ? 0 : width - 1;
        if (y >= height)
            y = wrapV ? 0 : height - 1;
    }
    /// The rectangle (0, 0, width, height).
    void range(lumUtil::IntRange2d& r) const { r = lumUtil::IntRange2d(0, 0, width, height); }
    void setWrap(bool u, bool v) {
        wrapU = u;
        wrapV = v;
    }

    PixelTypeId pixelType;
    int width;
    int height;
    float invWidth;
    float invHeight;
    bool wrapU;
    bool wrapV;
};

} // namespace lumImage
