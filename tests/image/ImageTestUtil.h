// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Helpers shared by the image tests: byte patterns that make every pixel (and
// every byte within a pixel) distinguishable, for operations that move whole
// pixels without looking at their type.
#pragma once

#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumTest {

using AllPixelStructs =
    ::testing::Types<unsigned char, lumImage::Byte4, unsigned int, lumImage::Int4,
                     lumImage::FloatPixel4<lumImage::half>, float, lumImage::FloatPixel3<float>,
                     lumImage::FloatPixel4<float>, lumImage::FloatPixel3<double>,
                     lumImage::SHCoeffs10>;

/// The byte at offset `byte` of pixel `index` in a pattern numbered `seed`.
inline unsigned char patternByte(size_t index, size_t byte, unsigned seed) {
    return static_cast<unsigned char>(index * 31u + byte * 7u + seed * 13u + 1u);
}

/// Writes the pattern into every byte of the image's pixels.
inline void fillPattern(lumImage::Image& image, unsigned seed) {
    unsigned char* p = static_cast<unsigned char*>(image.data());
    const size_t n = size_t(image.width) * size_t(image.height);
    const size_t ps = image.pixelSize();
    for (size_t i = 0; i < n; ++i)
        for (size_t b = 0; b < ps; ++b)
            p[i * ps + b] = patternByte(i, b, seed);
}

/// True when pixel `index` of the image holds pixel `sourceIndex` of the pattern.
inline bool holdsPatternPixel(const lumImage::Image& image, size_t index, size_t sourceIndex,
                              unsigned seed) {
    const unsigned char* p = static_cast<const unsigned char*>(image.data());
    const size_t ps = image.pixelSize();
    for (size_t b = 0; b < ps; ++b)
        if (p[index * ps + b] != patternByte(sourceIndex, b, seed))
            return false;
    return true;
}

/// A copy of all pixel bytes.
inline std::vector<unsigned char> pixelBytes(const lumImage::Image& image) {
    const size_t n = size_t(image.width) * size_t(image.height) * image.pixelSize();
    const unsigned char* p = static_cast<const unsigned char*>(image.data());
    return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

} // namespace lumTest
