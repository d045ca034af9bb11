// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <string>
#include <vector>

namespace lumImage::bake {

/// Decoded RGB floats as a file stores them: the top row of the picture first.
struct RawImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
    /// What the file holds, for `info`: "half RGBA", "float RGB", "8-bit RGB"...
    std::string sampleType;
    /// Lines for the user about how the file was read (a part chosen, a
    /// window placed), each naming the file.
    std::vector<std::string> warnings;
};

/// The largest image the tool reads, in pixels (8192 x 8192).
constexpr long long kMaxPixels = 8192LL * 8192LL;

} // namespace lumImage::bake
