// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Environment maps: an image paired with a layout that says which direction
// each point of the image shows.
//
// Frame conventions shared by every layout, resampler and blur of this folder:
//
// - Map coordinates (u, v) are normalised floats. u runs along a row, from 0 at
//   the outer edge of column 0 to 1 at the outer edge of the last column; v
//   runs across the rows the same way, from 0 at the outer edge of row 0 to 1
//   at the outer edge of the last row.
// - Pixel (x, y) of a width x height image is visited at its centre
//   ((x + 0.5) / width, (y + 0.5) / height): x + 0.5 is formed in double from x
//   converted to float, and the product with the image's inverse width is
//   rounded to float (pixelCentre below does exactly this).
// - Row 0 is the first row in memory and the bottom row of the picture, so v
//   grows upward in the picture.
// - Directions are lumLinear::VectorFlt of unit length up to float rounding.
//   (0, -1, 0) is the centre of every layout (the centre of a sphere map, the
//   centre of a latitude-longitude map, the centre of the -Y face of a cross),
//   and growing v turns the direction toward +Z: +Z is up.
// - Solid angles are in steradians; a map's omegaFactor is derived from the
//   image size given to its constructor, not from the attached image.
// - Arithmetic is single precision; where a step is "rounded to float" the
//   value is computed in double and then stored as a float.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Linear.h>
#include <lumImage/host/ReferenceCount.h>

#include <cstdint>

namespace lumImage {

/// The map coordinate of the centre of pixel `index` along an axis whose
/// inverse size is `inverseSize`: (index + 0.5) in double, times the inverse
/// size, rounded to float.
inline float pixelCentre(int index, float inverseSize) {
    return float((double(float(index)) + 0.5) * double(inverseSize));
}

/// An image with a layout. Reference counted: a new map has count 0 and
/// belongs to the first lum::Reference that takes it. The map holds a counted
/// reference on its image; copies share the image.
class LUM_API EnvironmentMap : public lum::ReferenceCount {
public:
    /// The layout of a map.
    enum Type : int32_t {
        kSphere = 0,  ///< SphereMap
        kLatLong = 1, ///< LatLongMap
        kCross = 2    ///< CrossMap
    };

    /// Count 0, the given type, no image.
    explicit EnvironmentMap(Type type);
    /// Copies the type and shares (takes a reference on) other's image.
    EnvironmentMap(const EnvironmentMap& other);
    /// Releases the image.
    ~EnvironmentMap() override;

    /// True when (u, v) lies on the part of the image that the layout uses.
    virtual bool isValidCoord(float u, float v) const = 0;
    /// Writes the direction shown at (u, v) into dir and returns true; with
    /// wantSolidAngle also writes the solid angle of a pixel centred at (u, v).
    /// Outside the used part: returns false, writes 0 into solidAngle whatever
    /// wantSolidAngle says, and leaves dir unchanged.
    virtual bool coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                            bool wantSolidAngle) const = 0;
    /// The five-argument form without the solid angle.
    virtual bool coordToDir(float u, float v, lumLinear::VectorFlt& dir) const = 0;
    /// Writes the coordinates at which dir is shown.
    virtual void dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const = 0;

    /// The layout of the concrete class; never changes.
    Type type;
    /// The map's pixels; null until an image is attached.
    lum::Reference<Image> image;

private:
    EnvironmentMap& operator=(const EnvironmentMap&) = delete;
};

} // namespace lumImage
