// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// OpenEXR reading and writing, kept in a file of its own: OpenEXR brings its
// own `half`, which must not meet the library's. Its headers stay out of this
// one, so that including it needs no OpenEXR. Conventions: ProbeIO.h.
#pragma once

#include <lumImage/file/RawImage.h>

#include <string>
#include <utility>
#include <vector>

namespace lumImage::bake {

/// Reads the R, G, B (or Y) channels of a scan-line or tiled OpenEXR file of
/// half, float or unsigned int samples, as floats, top row first. The picture
/// is the display window; of a multi-part file, the first part with R, G and
/// B (else Y); `warnings` say when either matters. OpenEXR opens `path` by
/// name (loadProbe makes sure first that it is a regular file). Throws a
/// Failure naming `path`, also when memory runs out.
RawImage readExrFile(const std::string& path);

/// Writes width x height RGB floats, top row first, as a ZIP-compressed
/// OpenEXR file of 32-bit floats (or halves) at `path` (a temporary the caller
/// renames), with `attributes` as string attributes of its header. Throws a
/// Failure "cannot write OpenEXR file: <OpenEXR's reason>".
void writeExrFile(const std::string& path, int width, int height, const float* rgbTopFirst,
                  bool half = false,
                  const std::vector<std::pair<std::string, std::string>>& attributes = {});

/// Why `name` cannot name a text attribute of an OpenEXR header, or empty
/// when it can: it is empty, holds a NUL, or is one of the attributes OpenEXR
/// gives a meaning of its own ("channels", "type", ...: a string under such a
/// name is refused by OpenEXR or makes the file claim a layout it does not
/// have). The writers refuse such names with this text.
std::string exrAttributeNameProblem(const std::string& name);

/// The same file's bytes, encoded in memory: for outputs that must not be
/// opened by name (an unnamed temporary leaves nothing behind when a save is
/// killed). Throws as writeExrFile; the caller names the file.
std::string encodeExr(int width, int height, const float* rgbTopFirst, bool half = false,
                      const std::vector<std::pair<std::string, std::string>>& attributes = {});

} // namespace lumImage::bake
