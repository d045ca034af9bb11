// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 1 files of packed unsigned floats (R11F_G11F_B10F), uncompressed: a 2D
// image or a cube map with all its mip levels, in the layout Filament's
// cmgen writes for `--format=ktx` and Filament's image::KtxBundle and
// image::ktx::createTexture load.
//
// The layout written (every number little-endian, offsets from the start):
//
//   0    identifier «KTX 11»\r\n\x1A\n, endianness 0x04030201
//   16   glType 0x8C3A, glTypeSize 1, glFormat GL_RGB (0x1907),
//        glInternalFormat and glBaseInternalFormat GL_R11F_G11F_B10F
//        (0x8C3A), pixelWidth, pixelHeight, pixelDepth 0,
//        numberOfArrayElements 0, numberOfFaces 1 or 6,
//        numberOfMipmapLevels, bytesOfKeyValueData
//   64   key/value data: per entry its byte count, the key, a NUL and the
//        value (no NUL after it, as cmgen writes its "sh"), padded to 4
//        bytes; in the order given
//        then per level, level 0 first: imageSize (the bytes of one face,
//        or of the image) and the faces +X, -X, +Y, -Y, +Z, -Z, each
//        image's rows as stored (a cube face's top row first, as the OpenGL
//        cube-map convention lays it out), 4 bytes a texel, so no padding.
//
// glType: the container asks for GL_UNSIGNED_INT_10F_11F_11F_REV (0x8C3B)
// there, but Filament's loader (KtxUtility.h, toPixelDataType) knows the
// packed type only as 0x8C3A, which is what cmgen writes; the file follows
// the loader. The glBaseInternalFormat 0x8C3A is cmgen's too.
//
// A texel is one 32-bit word: red in bits 0-10 and green in bits 11-21 as
// unsigned 11-bit floats (5 exponent bits, bias 15, 6 mantissa bits), blue
// in bits 22-31 as an unsigned 10-bit float (5 mantissa bits). Each channel
// is rounded from float to the nearest value of its format, ties to even;
// negative values and -0 become 0, NaN becomes 0, and values above the
// largest finite value (65024 for 11 bits, 64512 for 10 bits), infinity
// included, become that largest value. The formats hold no sign, so no
// value of a file read back is negative; exponent 31 (infinity and NaN) is
// never written and not read.
#pragma once

#include <lumImage/file/OutputFile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumImage::bake {

/// One image of a KTX 1 level (a face of a cube, or a 2D image's level).
struct Ktx1Image {
    /// The image's size in pixels.
    int width = 0;
    int height = 0;
    /// width * height * 3 samples: R, G, B of each pixel, rows as the file
    /// stores them (a cube face's top row first).
    std::vector<float> rgb;
};

/// A texture for (or from) a KTX 1 file of R11F_G11F_B10F texels.
struct Ktx1Texture {
    /// The size of level 0; a cube's faces are square.
    int width = 0;
    int height = 0;
    /// Six faces per level, in the order +X, -X, +Y, -Y, +Z, -Z, instead of one.
    bool cube = false;
    /// levels[l][f]: image f of level l, max(1, width >> l) x max(1, height
    /// >> l) pixels; level 0 first, at most floor(log2(max(width, height))) +
    /// 1 levels.
    std::vector<std::vector<Ktx1Image>> levels;
    /// The key/value pairs, in the file's order (text values; each key once).
    std::vector<std::pair<std::string, std::string>> metadata;
};

/// The R11F_G11F_B10F word of an RGB float triple, rounded as above.
uint32_t packR11fG11fB10f(float r, float g, float b);

/// The three floats of an R11F_G11F_B10F word (exactly; exponent 31 gives
/// infinity or NaN, which the reader refuses).
void unpackR11fG11fB10f(uint32_t word, float& r, float& g, float& b);

/// The KTX 1 file's bytes for `texture`. Throws a Failure "<name>: cannot
/// write KTX 1: <why>" when the texture is not one of the shapes above (a
/// size of 0, a cube that is not square, a level or image of the wrong size,
/// an empty key, a key given twice, a key or value holding a NUL).
std::string encodeKtx1(const Ktx1Texture& texture, const std::string& name);

/// encodeKtx1 into the staged output `out` (committed by the caller); the
/// failure names out's target.
void writeKtx1(OutputFile& out, const Ktx1Texture& texture);

/// Fills `rgb` with image `face` of level `level` of a texture being
/// written: width * height * 3 samples, as Ktx1Image::rgb.
using Ktx1ImageSource = std::function<void(int level, int face, std::vector<float>& rgb)>;

/// writeKtx1 of `shape` (its images' sizes; their samples are not read)
/// with the samples `source` gives, asked for one image at a time, level 0
/// first, and written as they come: a texture need not be held whole. The
/// failure of an image of the wrong size names out's target.
void writeKtx1(OutputFile& out, const Ktx1Texture& shape, const Ktx1ImageSource& source);

/// The texture in a KTX 1 file's bytes, texels as floats. Reads only what
/// encodeKtx1 writes (and cmgen writes: any size, 1 or 6 faces, any number of
/// levels, any keys) and checks every field of it: the identifier,
/// endianness, the five format fields, dimensions, array, face and level
/// counts, each key/value entry (a NUL after the key and none in the value,
/// each key once, zero padding), each level's imageSize, every texel finite, and the file's
/// length: a file it accepts encodes back to the same bytes.
/// Throws a Failure "<name>: <what is wrong>" otherwise.
Ktx1Texture decodeKtx1(const std::vector<uint8_t>& bytes, const std::string& name);

/// decodeKtx1 of the regular file at `path`; throws a Failure naming it.
Ktx1Texture readKtx1File(const std::string& path);

} // namespace lumImage::bake
