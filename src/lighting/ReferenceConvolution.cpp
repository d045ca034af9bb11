// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/ReferenceConvolution.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumImage {

namespace {

const double kPi = 3.141592653589793;

// The lobe tabulated over the cosine in [-1, 1] and read with linear
// interpolation: a virtual call and a pow per pixel pair would dominate the
// sum. 2^18 intervals keep the interpolation error of a cos^32 lobe near 1e-8
// of its peak.
class LobeTable {
public:
    explicit LobeTable(const LobeReflectance& lobe) : values_(kSize + 2) {
        for (int i = 0; i <= kSize; ++i)
            values_[size_t(i)] = lobe.lobe(-1.0 + 2.0 * i / kSize);
        values_[kSize + 1] = values_[kSize];
    }
    double operator()(double c) const {
        const double x = (std::min(std::max(c, -1.0), 1.0) + 1.0) * (0.5 * kSize);
        const int i = int(x);
        const double f = x - i;
        return values_[size_t(i)] + f * (values_[size_t(i) + 1] - values_[size_t(i)]);
    }

private:
    static const int kSize = 1 << 18;
    std::vector<double> values_;
};

struct Sample {
    double x, y, z;
    double r, g, b; // radiance times solid angle
};

class ReferenceAlg : public lumUtil::ThreadedAlg {
public:
    ReferenceAlg(const std::vector<Sample>& samples, const LobeTable& table, int width, int height,
                 FloatPixel3<float>* out)
        : samples_(samples), table_(table), width_(width), height_(height), out_(out) {}

    void execute(int index, int count) override {
        const int begin = int(int64_t(height_) * index / count);
        const int end = int(int64_t(height_) * (index + 1) / count);
        for (int i = begin; i < end; ++i) {
            const double theta = i * kPi / height_;
            for (int j = 0; j < width_; ++j) {
                const double phi = 2.0 * kPi * j / width_;
                const double rx = std::sin(theta) * std::cos(phi);
                const double ry = std::sin(theta) * std::sin(phi);
                const double rz = std::cos(theta);
                double r = 0.0, g = 0.0, b = 0.0;
                for (const Sample& s : samples_) {
                    const double c = rx * s.x + ry * s.y + rz * s.z;
                    if (c <= 0.0)
                        continue;
                    const double w = table_(c);
                    r += w * s.r;
                    g += w * s.g;
                    b += w * s.b;
                }
                out_[size_t(i) * size_t(width_) + size_t(j)] =
                    FloatPixel3<float>(float(r), float(g), float(b));
            }
        }
    }

private:
    const std::vector<Sample>& samples_;
    const LobeTable& table_;
    int width_, height_;
    FloatPixel3<float>* out_;
};

} // namespace

void computeReferenceSpecularMap(const TypedImage<FloatPixel3<float>>& map,
                                 const LobeReflectance& lobe, TypedImage<FloatPixel3<float>>& out) {
    const int width = map.width, height = map.height;
    out.allocate(width, height);
    if (width <= 0 || height <= 0 || !map.pixels)
        return;

    // Every pixel with a non-zero weight, as a direction and its radiance
    // times solid angle.
    std::vector<Sample> samples;
    samples.reserve(size_t(width) * size_t(height));
    const double dArea = (kPi / height) * (2.0 * kPi / width);
    for (int i = 0; i < height; ++i) {
        const double theta = i * kPi / height;
        const double omega = std::sin(theta) * dArea;
        if (omega <= 0.0)
            continue;
        for (int j = 0; j < width; ++j) {
            const double phi = 2.0 * kPi * j / width;
            const FloatPixel3<float>& p = map(j, i);
            samples.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                               std::cos(theta), p.r * omega, p.g * omega, p.b * omega});
        }
    }

    // A LobeReflectance vanishes for cosines at or below 0, so the sum skips
    // those pairs.
    const LobeTable table(lobe);
    ReferenceAlg alg(samples, table, width, height, out.pixels);
    lumUtil::ThreadPool::get().run(alg);
}

} // namespace lumImage
