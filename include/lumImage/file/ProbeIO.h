// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Reading light probes and writing the tool's images.
//
// Row order: the library stores row 0 of an image as the bottom of the
// picture. Every file format here stores the top row first (PFM is the
// exception: it stores the bottom row first), so the loaders put the top row
// of the picture into the LAST row of the image, and the writers write the
// last row first. In a latitude-longitude probe the sky (+Z) then ends up in
// the last rows, as the library's maps expect.
#pragma once

#include <lumImage/file/OutputFile.h>
#include <lumImage/file/RawImage.h>

#include <lumImage/host/ReferenceCount.h>
#include <lumImage/image/TypedImage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumImage::bake {

using RgbImage = lumImage::TypedImage<lumImage::FloatPixel3<float>>;

/// A probe as read from a file.
struct ProbeFile {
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

    RgbImage& rgb() const { return static_cast<RgbImage&>(*image); }
};

/// Reads a probe: OpenEXR (RGB, RGBA or Y; half, float or uint), Radiance
/// .hdr, PFM, and 8- or 16-bit PNG and JPEG (sRGB, converted to linear). The
/// format is recognised from the file's first bytes, not its name. Throws a
/// Failure naming `path` for a missing, empty, truncated, corrupt or
/// unsupported file.
ProbeFile loadProbe(const std::string& path);

/// Decodes a file that is already in memory (the part of loadProbe after
/// reading); `path` only names the file in messages.
ProbeFile decodeProbe(const std::string& path, const std::vector<uint8_t>& bytes);

/// The file name without folders and extension.
std::string fileStem(const std::string& path);

/// A new kFloat3 image from raw top-first pixels (top row into the last row).
lumImage::Image* imageFromRaw(const RawImage& raw);

/// Writes a kFloat3 image as an OpenEXR file of 32-bit floats (or halves)
/// into `out`, with `attributes` as string attributes of its header.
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

/// Lets OpenEXR decode and encode on as many threads as the library's pool
/// has, in this process only (not in children it forks afterwards: OpenEXR's
/// threads do not survive fork()). Without it OpenEXR uses none of its own.
void allowExrThreads();

/// sRGB-encoded value in [0, 1] to linear, and back (clamped to [0, 1]).
float srgbToLinear(float v);
float linearToSrgb(float v);

} // namespace lumImage::bake
