// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Loads the OpenEXR light probes of data/probes into kFloat3 images, through
// the file layer's reader (lumImage::bake::readExrFile). The library keeps
// row 0 at the bottom of the picture, so the top row of the file (the sky)
// goes into the last row.
#pragma once

#include <lumImage/file/Exr.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/image/TypedImage.h>

#include <exception>
#include <string>

namespace lighttest {

inline std::string probePath(const std::string& name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name + ".exr";
}

/// The probe as a new kFloat3 image (count 0), or null when it cannot be read.
inline lumImage::TypedImage<lumImage::FloatPixel3<float>>* loadProbe(const std::string& name) {
    try {
        return static_cast<lumImage::bake::RgbImage*>(
            lumImage::bake::imageFromRaw(lumImage::bake::readExrFile(probePath(name))));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace lighttest
