// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <cstdint>

namespace lumImage {

/// Runtime pixel type of an image. The numbering is stored in files.
enum PixelTypeId : int32_t {
    kUByte = 0,      ///< unsigned 8-bit, one channel
    kByte4 = 1,      ///< Byte4
    kUInt = 2,       ///< unsigned 32-bit, one channel
    kInt4 = 3,       ///< Int4
    kHalf4 = 4,      ///< FloatPixel4<half>
    kFloat = 5,      ///< float, one channel
    kFloat3 = 6,     ///< FloatPixel3<float>
    kFloat4 = 7,     ///< FloatPixel4<float>
    kDouble3 = 8,    ///< FloatPixel3<double>
    kSHCoeffs10 = 9, ///< FixedOrderSphericalHarmonics<FloatPixel3<double>, 10>
};

constexpr int kNumPixelTypes = 10;

} // namespace lumImage
