// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>

namespace lumImage {

/// Sets every pixel of an allocated image to white: 255 for 8-bit channels,
/// 0xFFFFFFFF for 32-bit integer channels, 1.0 for floating-point channels,
/// and a zero record for spherical-harmonic coefficients.
LUM_API void fillWhite(Image& image);

} // namespace lumImage
