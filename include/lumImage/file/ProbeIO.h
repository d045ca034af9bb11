// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The file layer: reading light probes and writing the tool's images. The
// conventions below hold for every header of include/lumImage/file.
//
// Formats. A probe's format is recognised from its first bytes, never from its
// name:
//   - OpenEXR (Exr.h): scan-line or tiled, one part or several (the first part
//     with R, G and B, else the first with Y, is read, and a warning says
//     which); half, float or unsigned int samples; R, G, B or Y (copied to all
//     three), any alpha ignored. A data window that differs from the display
//     window is placed in it, the pixels it leaves out black (with a warning).
//   - Radiance HDR: 32-bit RGBE, run-length or flat scan lines, "-Y H +X W" or
//     "+Y H +X W".
//   - PFM: "PF" (RGB) or "Pf" (grey); the sign of the scale gives the byte
//     order, its magnitude is not applied.
//   - PNG (8- or 16-bit) and JPEG (8-bit), decoded by stb_image: grey or
//     colour, alpha dropped; the samples are taken as sRGB-encoded and
//     converted to linear (srgbToLinear).
// NaN and infinite samples of a probe become 0 and are counted
// (ProbeFile::nonFinite); readExrFile alone leaves them as the file has them.
//
// Row order. The library stores row 0 of an image as the bottom of the
// picture. Every file format here stores the top row first (PFM is the
// exception: it stores the bottom row first). A RawImage holds the picture as
// a file does, top row first (a PFM's rows already turned); the images
// (ProbeFile::image, imageFromRaw) hold the top row of the picture in their
// LAST row, and the writers write that last row first (the PFM writer its
// first, as PFM stores it). In a latitude-longitude probe the sky (+Z) then
// ends up in the last rows, as the library's maps expect.
//
// Errors. Everything that can go wrong with a file (missing, empty, not a
// regular file, truncated, corrupt, unsupported, too large; an output that
// cannot be written) is thrown as a Failure (Failure.h) whose message is one
// line that starts with the file's name: "<path>: <what>". writeExrFile and
// encodeExr, which leave the naming to their callers, say only why. Running
// out of memory while OpenEXR reads a file is such a Failure too ("out of
// memory while reading this OpenEXR file"); elsewhere it is std::bad_alloc.
//
// Memory. No image larger than kMaxPixels (RawImage.h, 8192 x 8192 pixels)
// is read: a larger size in a header (for OpenEXR, of either window) is
// refused before any pixel is allocated. Below that a file costs about what
// it holds, not what its header claims: the OpenEXR and Radiance readers grow
// their pixels with the rows they decode, a JPEG must be long enough to code
// the blocks of its frame, and an OpenEXR attribute may not declare more bytes
// than are left in the file. Nor does it cost more than its header allows:
// loadProbe reads the first 64 KiB, and refuses before reading the rest a
// file larger than a valid one of that header can be (a PFM's pixels, a
// Radiance file's longest scan lines, a PNG's or JPEG's pixels' worth of
// coded data and metadata). loadProbe holds the file's bytes and the decoded
// floats (OpenEXR files are read by name, never held), and the probe's rows
// are turned in place.
//
// Damage. A PNG chunk that fails its CRC, a zlib stream that fails its
// Adler-32 check or ends early, and a JPEG scan without coded data are
// refused, though stb_image would decode them to other pixels.
#pragma once

#include <lumImage/file/OutputFile.h>
#include <lumImage/file/RawImage.h>

#include <lumImage/host/ReferenceCount.h>
#include <lumImage/image/TypedImage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumImage::bake {

/// The images of the file layer: three float samples a pixel (kFloat3).
using RgbImage = lumImage::TypedImage<lumImage::FloatPixel3<float>>;

/// A probe as read from a file.
struct ProbeFile {
    /// The path the probe was read from, as given.
    std::string path;
    /// The file name without folders and extension: names the outputs.
    std::string name;
    /// "OpenEXR", "Radiance HDR", "PFM", "PNG", "JPEG".
    std::string format;
    /// What the file stores, e.g. "half RGBA" or "8-bit sRGB RGB".
    std::string sampleType;
    /// NaN and infinite samples, replaced by 0 on loading.
    long long nonFinite = 0;
    /// Lines for the user about how the file was read (a part of a
    /// multi-part file chosen, a data window placed), each naming the file.
    std::vector<std::string> warnings;
    /// The pixels, bottom row first (a kFloat3 image, count held here).
    lum::Reference<lumImage::Image> image;

    /// The pixels as the kFloat3 image they are.
    RgbImage& rgb() const { return static_cast<RgbImage&>(*image); }
};

/// Reads a probe: OpenEXR (RGB, RGBA or Y; half, float or uint), Radiance
/// .hdr, PFM, and 8- or 16-bit PNG and JPEG (sRGB, converted to linear). The
/// format is recognised from the file's first bytes, not its name; `path` must
/// name a regular file. Throws a Failure naming `path` for a missing, empty,
/// truncated, corrupt, unsupported or too large file.
ProbeFile loadProbe(const std::string& path);

/// Decodes a file that is already in memory (the part of loadProbe after
/// reading); `path` names the file in messages. OpenEXR bytes are not decoded
/// from memory: OpenEXR reads the file at `path` itself.
ProbeFile decodeProbe(const std::string& path, const std::vector<uint8_t>& bytes);

/// The file name without folders and extension ("probe" when nothing is
/// left).
std::string fileStem(const std::string& path);

/// A new kFloat3 image (count 0) from raw top-first pixels (top row into the
/// last row). Throws std::bad_alloc when its pixels cannot be allocated.
lumImage::Image* imageFromRaw(const RawImage& raw);

/// Writes a kFloat3 image as a ZIP-compressed OpenEXR file of 32-bit floats
/// (or halves) into `out`, with `attributes` as string attributes of its
/// header. Throws a Failure naming the output's target.
void writeExr(OutputFile& out, const RgbImage& image, bool half = false,
              const std::vector<std::pair<std::string, std::string>>& attributes = {});

/// Writes a kFloat3 image as a little-endian PFM file (bottom row first, as
/// PFM stores it) into `out`.
void writePfm(OutputFile& out, const RgbImage& image);

/// Writes a kFloat3 image as a Radiance RGBE file (flat pixels, top row
/// first, "-Y H +X W") into `out`.
void writeRadiance(OutputFile& out, const RgbImage& image);

/// Writes sRGB-encoded 8-bit RGB pixels, top row first, as a PNG file that
/// says so (sRGB and gAMA chunks) into `out`.
void writePng(OutputFile& out, int width, int height, const std::vector<uint8_t>& rgbTopFirst);

/// Writes 8-bit RGB samples that are data, not colours (a lookup table), top
/// row first, as a PNG file into `out`: no sRGB or gAMA chunk, so that a
/// reader that honours them takes the bytes as they are.
void writeDataPng(OutputFile& out, int width, int height, const std::vector<uint8_t>& rgbTopFirst);

/// Lets OpenEXR decode and encode on as many threads as the library's pool
/// has, in this process only (not in children it forks afterwards: OpenEXR's
/// threads do not survive fork()). Without it OpenEXR uses none of its own.
void allowExrThreads();

/// An sRGB-encoded value in [0, 1] to linear (the sRGB curve, in double).
float srgbToLinear(float v);
/// A linear value to sRGB-encoded, clamped to [0, 1] (NaN gives 0).
float linearToSrgb(float v);

} // namespace lumImage::bake
