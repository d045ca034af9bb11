// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The PNG writer of the file layer, every PNG output goes through it: the
// encoder, parallel on the library's pool, and the chunks around the pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace lumImage::bake {

/// The colour-space chunks a PNG file carries between IHDR and the pixels.
struct PngColour {
    /// An sRGB chunk with this rendering intent (0 perceptual, 1 relative
    /// colorimetric, 2 saturation, 3 absolute colorimetric); -1 writes none.
    int srgbIntent = -1;
    /// A gAMA chunk: the encoding gamma times 100000; 0 writes none.
    uint32_t gamma = 0;
};

/// sRGB-encoded pixels: sRGB with perceptual intent, and the gAMA that goes
/// with it (1/2.2 as 45455) for readers that know no sRGB chunk.
constexpr PngColour kSrgbPngColour{0, 45455};

/// width x height 8-bit RGB pixels, top row first, as a PNG file: the
/// signature, IHDR, the chunks of `colour` (sRGB, then gAMA), one IDAT, IEND.
/// Every row is filtered by its left neighbour and the rows are compressed in
/// bands of 32 in parallel: each band is one fixed-code deflate block closed
/// by an empty stored block, so that the bands end on byte boundaries and join
/// into one zlib stream.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgbTopFirst,
                               const PngColour& colour = {});

} // namespace lumImage::bake
