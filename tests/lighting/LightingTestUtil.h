// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Helpers of the lighting tests: temporary folders, small probes, the real
// probes (OpenEXR), a counting reflectance, a progress recorder and image
// comparison.
#pragma once

#include <lumImage/host/MathConstants.h>
#include <lumImage/host/Progress.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReflectancePresets.h>
#include <lumImage/sh/RotationTable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lighttest {

using lumImage::numbers::kPi;

/// The table the build generates.
inline std::string rotationTable() {
    return std::string(LUMIMAGE_BINARY_DIR) + "/share/lumImage/rotations.txt";
}

inline void useRotationTable() {
    lumImage::ImageBasedLighting::setRotationMatrixFilename(
        lumOS::Filename(rotationTable().c_str()));
}

/// A fresh folder under the test temp dir, removed with its files at the end.
class TempFolder {
public:
    TempFolder() {
        std::string templ = ::testing::TempDir() + "lumimage_lighting_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        path_ = made ? made : "";
    }
    ~TempFolder() {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

/// A kFloat3 image whose pixels follow f(x, y) -> channel triple.
template <class F>
lumImage::TypedImage<lumImage::FloatPixel3<float>>* makeImage(int w, int h, F f) {
    auto* image = new lumImage::TypedImage<lumImage::FloatPixel3<float>>();
    image->allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*image)(x, y) = f(x, y);
    return image;
}

/// A smooth, coloured latitude-longitude probe with a bright patch.
inline lumImage::TypedImage<lumImage::FloatPixel3<float>>* makeProbe(int w, int h) {
    return makeImage(w, h, [w, h](int x, int y) {
        const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
        const float sky = 0.2f + v;
        const float dx = u - 0.3f, dy = v - 0.7f;
        const float sun = 8.0f * std::exp(-(dx * dx + dy * dy) / 0.004f);
        return lumImage::FloatPixel3<float>(sky + sun, 0.5f * sky + sun, 0.3f + 0.5f * sun);
    });
}

/// Same pixel type, size, wrap flags and pixel bytes.
inline bool sameImage(const lumImage::Image& a, const lumImage::Image& b) {
    if (a.pixelType != b.pixelType || a.width != b.width || a.height != b.height ||
        a.wrapU != b.wrapU || a.wrapV != b.wrapV)
        return false;
    const size_t bytes = size_t(a.width) * size_t(a.height) * a.pixelSize();
    if (bytes == 0)
        return true;
    return a.data() && b.data() && std::memcmp(a.data(), b.data(), bytes) == 0;
}

/// Records every fraction it is given.
struct ProgressRecorder : lumUtil::Progress {
    std::vector<double> values;
    void set(double f) override { values.push_back(f); }
};

/// A Phong lobe whose norm can be overridden and whose sampling is counted.
class CountingReflectance : public lumImage::PhongReflectance {
public:
    explicit CountingReflectance(int key, int exponent = 8) : PhongReflectance(exponent) {
        setKey(key);
    }
    bool sampleBrdf(lumUtil::ArrayN<3, lumImage::FloatPixel3<double>>& samples,
                    lumImage::FloatPixel3<double>& norm) const override {
        ++calls;
        if (cheap) {
            // Only the lobe: the order analysis gets a unit norm. Keeps cache
            // tests fast.
            const double f = lobe(1.0);
            for (uint32_t i = 0; i < samples.size; ++i)
                samples.data[i] = lumImage::FloatPixel3<double>(f, f, f);
            norm = lumImage::FloatPixel3<double>(1.0, 1.0, 1.0);
        } else {
            PhongReflectance::sampleBrdf(samples, norm);
        }
        if (overrideNorm)
            norm = forcedNorm;
        return true;
    }
    mutable int calls = 0;
    bool cheap = true;
    bool overrideNorm = false;
    lumImage::FloatPixel3<double> forcedNorm{1.0, 1.0, 1.0};
};

} // namespace lighttest
