// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Decoded pixels as the readers hand them over (conventions: ProbeIO.h).
#pragma once

#include <string>
#include <vector>

namespace lumImage::bake {

/// Decoded RGB floats as a file stores them: the top row of the picture first.
struct RawImage {
    /// The picture's width in pixels.
    int width = 0;
    /// The picture's height in pixels.
    int height = 0;
    /// width * height * 3 samples: R, G, B of each pixel, rows top first.
    std::vector<float> rgb;
    /// What the file holds, for `info`: "half RGBA", "float RGB", "8-bit RGB"...
    std::string sampleType;
    /// Lines for the user about how the file was read (a part chosen, a
    /// window placed), each naming the file.
    std::vector<std::string> warnings;
};

/// The largest image the file layer reads, in pixels (8192 x 8192): every
/// reader refuses a larger size before it allocates pixels.
constexpr long long kMaxPixels = 8192LL * 8192LL;

} // namespace lumImage::bake
