// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 2 files of 16-bit float RGBA texels (VK_FORMAT_R16G16B16A16_SFLOAT, 97),
// uncompressed: a 2D image or a cube map, with all its mip levels, as the
// engines load prefiltered chains and lookup tables.
//
// The layout written (every number little-endian, offsets from the start):
//
//   0    identifier «KTX 20»\r\n\x1A\n, then vkFormat 97, typeSize 2,
//        pixelWidth, pixelHeight, pixelDepth 0, layerCount 0, faceCount 1
//        or 6, levelCount, supercompressionScheme 0
//   48   index: dfdByteOffset, dfdByteLength, kvdByteOffset, kvdByteLength,
//        sgdByteOffset 0 and sgdByteLength 0 (64-bit)
//   80   level index: byteOffset, byteLength, uncompressedByteLength (64-bit)
//        per level, level 0 first
//        data format descriptor: dfdTotalSize 92 and one basic block of 88
//        bytes (colour model RGBSDA, BT.709 primaries, linear transfer,
//        straight alpha, 1 x 1 x 1 texel blocks, bytesPlane0 8, four
//        16-bit samples R, G, B, A at bits 0, 16, 32, 48 marked float and
//        signed, bounds -1.0f and 1.0f)
//        key/value data: KTXorientation "rd" (rows run down from the top,
//        columns to the right), KTXwriter and the caller's own keys, all
//        sorted by the keys' bytes; each entry padded to 4 bytes
//        the levels, smallest first, each starting on a multiple of 8
//        (lcm of the 8-byte texel and 4); within a level the faces +X, -X,
//        +Y, -Y, +Z, -Z, each image's rows from the top, tightly packed.
//
// Texels are rounded to half (nearest, ties to even; host/Half.h).
#pragma once

#include <lumImage/file/OutputFile.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumImage::bake {

/// One image of a level (a face of a cube, or a 2D image's level).
struct Ktx2Image {
    /// The image's size in pixels.
    int width = 0;
    int height = 0;
    /// width * height * 4 samples: R, G, B, A of each pixel, rows top first.
    std::vector<float> rgba;
};

/// A texture for (or from) a KTX 2 file.
struct Ktx2Texture {
    /// The size of level 0; a cube's faces are square.
    int width = 0;
    int height = 0;
    /// Six faces per level, in the order +X, -X, +Y, -Y, +Z, -Z, instead of one.
    bool cube = false;
    /// levels[l][f]: face f of level l, max(1, width >> l) x max(1, height >>
    /// l) pixels; level 0 first, at most floor(log2(max(width, height))) + 1
    /// levels.
    std::vector<std::vector<Ktx2Image>> levels;
    /// The KTXwriter value: the program and its version.
    std::string writer = "lumImage";
    /// Further key/value pairs (text values); KTXorientation and KTXwriter
    /// are the file's own and may not appear here.
    std::vector<std::pair<std::string, std::string>> metadata;
};

/// The KTX 2 file's bytes for `texture`. Throws a Failure "<name>: cannot
/// write KTX 2: <why>" when the texture is not one of the shapes above (a
/// size of 0, a cube that is not square, a level or image of the wrong size,
/// a key given twice or one of the file's own).
std::string encodeKtx2(const Ktx2Texture& texture, const std::string& name);

/// encodeKtx2 into the staged output `out` (committed by the caller); the
/// failure names out's target.
void writeKtx2(OutputFile& out, const Ktx2Texture& texture);

/// Fills `rgba` with image `face` of level `level` of a texture being
/// written: width * height * 4 samples, as Ktx2Image::rgba.
using Ktx2ImageSource = std::function<void(int level, int face, std::vector<float>& rgba)>;

/// writeKtx2 of `shape` (its images' sizes; their samples are not read)
/// with the samples `source` gives, asked for one image at a time, smallest
/// level first, and written as they come: a texture need not be held whole.
/// The failure of an image of the wrong size names out's target.
void writeKtx2(OutputFile& out, const Ktx2Texture& shape, const Ktx2ImageSource& source);

/// The texture in a KTX 2 file's bytes, texels as floats. Reads only what
/// encodeKtx2 writes (any size, 1 or 6 faces, any number of levels, any
/// further keys) and checks every field of it: the identifier, format, type
/// size, dimensions, face, layer and level counts, the absence of
/// supercompression, the index, each level's offset, alignment and length,
/// the data format descriptor byte for byte, the key/value entries (sorted,
/// keys and values NUL-terminated, KTXorientation "rd" and KTXwriter present,
/// no other reserved key) and the file's length: a file it accepts encodes
/// back to the same bytes.
/// Throws a Failure "<name>: <what is wrong>" otherwise.
Ktx2Texture decodeKtx2(const std::vector<uint8_t>& bytes, const std::string& name);

/// decodeKtx2 of the regular file at `path`; throws a Failure naming it.
Ktx2Texture readKtx2File(const std::string& path);

} // namespace lumImage::bake
