// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Loads the OpenEXR light probes of data/probes into kFloat3 images. The library
// keeps row 0 at the bottom of the picture, so the top row of the file (the
// sky) goes into the last row.
#pragma once

#include <lumImage/image/TypedImage.h>

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <string>
#include <vector>

namespace lighttest {

inline std::string probePath(const std::string& name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name + ".exr";
}

/// The probe as a new kFloat3 image (count 0), or null when it cannot be read.
inline lumImage::TypedImage<lumImage::FloatPixel3<float>>* loadProbe(const std::string& name) {
    try {
        Imf::InputFile file(probePath(name).c_str());
        const Imath::Box2i dw = file.header().dataWindow();
        const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
        std::vector<float> rgb(size_t(w) * size_t(h) * 3);
        Imf::FrameBuffer fb;
        char* base = reinterpret_cast<char*>(rgb.data()) -
                     (size_t(dw.min.x) + size_t(dw.min.y) * size_t(w)) * 3 * sizeof(float);
        const size_t xs = 3 * sizeof(float), ys = size_t(w) * xs;
        fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys, 1, 1, 0.0));
        fb.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xs, ys, 1, 1, 0.0));
        fb.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xs, ys, 1, 1, 0.0));
        file.setFrameBuffer(fb);
        file.readPixels(dw.min.y, dw.max.y);
        auto* image = new lumImage::TypedImage<lumImage::FloatPixel3<float>>();
        image->allocate(w, h);
        for (int y = 0; y < h; ++y) {
            const float* src = rgb.data() + size_t(h - 1 - y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x)
                (*image)(x, y) =
                    lumImage::FloatPixel3<float>(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        }
        return image;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace lighttest
