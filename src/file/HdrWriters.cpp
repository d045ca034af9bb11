// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The plain high-dynamic-range writers: PFM and Radiance RGBE.
#include <lumImage/file/ProbeIO.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lumImage::bake {

using lumImage::FloatPixel3;

void writePfm(OutputFile& out, const RgbImage& image) {
    const std::string header =
        "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n-1.0\n";
    out.write(header.data(), header.size());
    // Little-endian floats, bottom row first: the image's own row order.
    static_assert(sizeof(FloatPixel3<float>) == 12, "packed pixels");
    out.write(image.pixels, image.pixelCount() * sizeof(FloatPixel3<float>));
}

void writeRadiance(OutputFile& out, const RgbImage& image) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(image.height) +
                       " +X " + std::to_string(image.width) + "\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Flat RGBE pixels, top row first.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const FloatPixel3<float>& p = image(x, y);
            const float m = std::max({p.r, p.g, p.b});
            uint8_t e[4] = {0, 0, 0, 0};
            if (m > 1e-32f) {
                int exponent = 0;
                const double scale = std::frexp(double(m), &exponent) * 256.0 / m;
                e[0] = uint8_t(std::max(0.0, p.r * scale));
                e[1] = uint8_t(std::max(0.0, p.g * scale));
                e[2] = uint8_t(std::max(0.0, p.b * scale));
                e[3] = uint8_t(exponent + 128);
            }
            bytes.insert(bytes.end(), e, e + 4);
        }
    }
    out.write(bytes.data(), bytes.size());
}

} // namespace lumImage::bake
