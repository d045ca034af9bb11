// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What a probe file's header says of its size, read without decoding it: for
// planning work before a probe is loaded (conventions: ProbeIO.h).
#pragma once

#include <cstdint>
#include <string>

namespace lumImage::bake {

/// A probe's size as its header states it.
struct ProbeHeader {
    /// As ProbeFile::format ("OpenEXR", "Radiance HDR", "PFM", "PNG",
    /// "JPEG"); empty when the file's first bytes name no format.
    std::string format;
    /// The picture's size (an OpenEXR file's display window); 0 x 0 when the
    /// header could not be read.
    int width = 0;
    int height = 0;
    /// The file's size in bytes.
    uint64_t fileBytes = 0;
};

/// Reads the first bytes of the regular file at `path` (at most 256 KB) and
/// what they say of its size. Never throws: a file that cannot be opened, is
/// not a regular file or whose header is cut short or unreadable gives 0 x 0;
/// nothing is checked beyond the numbers read (loadProbe does that).
ProbeHeader readProbeHeader(const std::string& path);

} // namespace lumImage::bake
