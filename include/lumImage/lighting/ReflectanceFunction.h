// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/ArrayN.h>
#include <lumImage/image/PixelTypes.h>

namespace lumImage {

/// A surface reflectance (BRDF) described by the host: an integer key that
/// names it and a sampling operation. Two reflectance functions with equal keys
/// are the same BRDF for every purpose of the library (comparison, caching,
/// persistence). Keys from 0x40000000 up are taken by the library's presets
/// (ReflectancePresets.h); hosts choose theirs below.
class LUM_API ReflectanceFunction {
public:
    /// Key 0, flag false.
    ReflectanceFunction() : key(0), flag(false) {}
    ReflectanceFunction(const ReflectanceFunction&) = default;
    ReflectanceFunction& operator=(const ReflectanceFunction&) = default;
    virtual ~ReflectanceFunction();

    int getKey() const { return key; }
    void setKey(int k) { key = k; }

    /// Equal keys.
    bool operator==(const ReflectanceFunction& o) const { return key == o.key; }
    /// This key is less than the other's (signed).
    bool operator<(const ReflectanceFunction& o) const { return key < o.key; }

    /// Fills every element of `brdfSamples` (100 x 100 x 200: lighting-side
    /// polar sample a, outgoing polar sample b, azimuth difference j, angles
    /// a pi/100, b pi/100, j pi/100) and writes into `referenceNorm` one value
    /// per channel: the total against which the order analysis measures how
    /// much of the BRDF its coefficients capture. A norm of exactly 0 in any
    /// channel makes the library refuse the BRDF. The result is ignored.
    virtual bool sampleBrdf(lumUtil::ArrayN<3, FloatPixel3<double>>& brdfSamples,
                            FloatPixel3<double>& referenceNorm) const = 0;

    /// Names the BRDF.
    int key;
    /// Copied with the object; the library never reads it.
    bool flag;
};

} // namespace lumImage
