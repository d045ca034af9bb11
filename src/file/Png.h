// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A PNG encoder for the tool's pictures, parallel on the library's pool.
#pragma once

#include <cstdint>
#include <vector>

namespace lumImage::bake {

/// width x height 8-bit RGB pixels, top row first, as a PNG file (signature,
/// IHDR, one IDAT, IEND). Every row is filtered by its left neighbour and the
/// rows are compressed in bands of 32 in parallel: each band is one
/// fixed-code deflate block closed by an empty stored block, so that the
/// bands end on byte boundaries and join into one zlib stream.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgbTopFirst);

} // namespace lumImage::bake
