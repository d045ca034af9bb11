// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/MathConstants.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/ReferenceConvolution.h>

#include "sh/GaussLegendre.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumImage {

namespace {

using numbers::kPi;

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

// --- Direct convolution at any resolution ------------------------------------

namespace lumImage {

namespace {

// The lobe over the cosine in [0, 1] in float, read with linear
// interpolation; 0 at and below a cosine of 0, as a LobeReflectance is.
class FloatLobeTable {
public:
    explicit FloatLobeTable(const LobeReflectance& lobe) : values_(kSize + 2) {
        for (int i = 0; i <= kSize; ++i)
            values_[size_t(i)] = i == 0 ? 0.0f : float(lobe.lobe(double(i) / kSize));
        values_[kSize + 1] = values_[kSize];
    }
    float operator()(float c) const {
        const float x = std::min(c, 1.0f) * float(kSize);
        const int i = int(x);
        const float f = x - float(i);
        return values_[size_t(i)] + f * (values_[size_t(i) + 1] - values_[size_t(i)]);
    }

private:
    static const int kSize = 1 << 18;
    std::vector<float> values_;
};

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline float sum4(Float4 v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// sum over m in [0, n) of w[m] * (r, g, b)[m], in float.
inline void dot3(const float* w, const float* r, const float* g, const float* b, int n, float& outR,
                 float& outG, float& outB) {
    Float4 ar = {0, 0, 0, 0}, ag = ar, ab = ar, br = ar, bg = ar, bb = ar;
    int m = 0;
    for (; m + 8 <= n; m += 8) {
        const Float4 w0 = load4(w + m), w1 = load4(w + m + 4);
        ar += w0 * load4(r + m);
        ag += w0 * load4(g + m);
        ab += w0 * load4(b + m);
        br += w1 * load4(r + m + 4);
        bg += w1 * load4(g + m + 4);
        bb += w1 * load4(b + m + 4);
    }
    float sr = sum4(ar + br), sg = sum4(ag + bg), sb = sum4(ab + bb);
    for (; m < n; ++m) {
        sr += w[m] * r[m];
        sg += w[m] * g[m];
        sb += w[m] * b[m];
    }
    outR = sr;
    outG = sg;
    outB = sb;
}

int greatestCommonDivisor(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The sum splits by pairs of rows. For a map row k and an output row i the
// weight of a pixel pair depends only on the azimuth difference, and with
// g = gcd(Wp, Wo) the output columns fall into P = Wo / g phases: columns
// j = qP + r share one kernel over the map's columns, shifted by q Wp / g
// whole columns. So the lobe is evaluated P Wp times per row pair and each
// output pixel takes one float dot product per map row, over the columns the
// lobe reaches.
class DirectAlg : public lumUtil::ThreadedAlg {
public:
    DirectAlg(const TypedImage<FloatPixel3<float>>& map, const LobeReflectance& lobe, int outWidth,
              int outHeight, FloatPixel3<float>* out)
        : table_(lobe), wp_(map.width), hp_(map.height), wo_(outWidth), ho_(outHeight), out_(out) {
        const int g = greatestCommonDivisor(wp_, wo_);
        phases_ = wo_ / g;
        colStep_ = wp_ / g;
        half_ = wp_ / 2;
        // The map's rows, premultiplied by their solid angles, three times
        // over so that every shifted kernel reads one contiguous run.
        const size_t stride = 3 * size_t(wp_);
        rows_.assign(3 * size_t(hp_) * stride, 0.0f);
        cosRow_.resize(size_t(hp_));
        sinRow_.resize(size_t(hp_));
        for (int k = 0; k < hp_; ++k) {
            const double theta = (k + 0.5) * kPi / hp_;
            cosRow_[size_t(k)] = std::cos(theta);
            sinRow_[size_t(k)] = std::sin(theta);
            const double omega =
                (2.0 * kPi / wp_) * (std::cos(k * kPi / hp_) - std::cos((k + 1) * kPi / hp_));
            float* r = &rows_[(3 * size_t(k)) * stride];
            float* gg = r + stride;
            float* b = gg + stride;
            for (int c = 0; c < 3 * wp_; ++c) {
                const FloatPixel3<float>& p = map(c % wp_, k);
                r[c] = float(p.r * omega);
                gg[c] = float(p.g * omega);
                b[c] = float(p.b * omega);
            }
        }
        // cos of the azimuth difference for phase r and kernel index m, map
        // column offset d = m - half from the phase's first column.
        cosDelta_.resize(size_t(phases_) * size_t(wp_));
        for (int r = 0; r < phases_; ++r)
            for (int m = 0; m < wp_; ++m) {
                const double delta =
                    2.0 * kPi * ((m - half_ + 0.5) / wp_ - (r + 0.5) / double(wo_));
                cosDelta_[size_t(r) * size_t(wp_) + size_t(m)] = float(std::cos(delta));
            }
    }

    void execute(int, int) override {
        std::vector<float> kernel(static_cast<size_t>(wp_));
        std::vector<double> sums(3 * size_t(wo_));
        for (int i; (i = next_.fetch_add(1)) < ho_;) {
            std::fill(sums.begin(), sums.end(), 0.0);
            const double thetaOut = (i + 0.5) * kPi / ho_;
            const double cosOut = std::cos(thetaOut), sinOut = std::sin(thetaOut);
            for (int k = 0; k < hp_; ++k) {
                const float a = float(cosOut * cosRow_[size_t(k)]);
                const float b = float(sinOut * sinRow_[size_t(k)]);
                if (a + b <= 0.0f)
                    continue; // no pair of these rows is within 90 degrees
                const size_t stride = 3 * size_t(wp_);
                const float* rowR = &rows_[(3 * size_t(k)) * stride];
                const float* rowG = rowR + stride;
                const float* rowB = rowG + stride;
                for (int r = 0; r < phases_; ++r) {
                    const float* cd = &cosDelta_[size_t(r) * size_t(wp_)];
                    // The lobe reaches a contiguous run of kernel indices
                    // around the phase's own column.
                    int m0 = 0, m1 = wp_;
                    while (m0 < m1 && a + b * cd[m0] <= 0.0f)
                        ++m0;
                    while (m1 > m0 && a + b * cd[m1 - 1] <= 0.0f)
                        --m1;
                    if (m0 == m1)
                        continue;
                    for (int m = m0; m < m1; ++m) {
                        const float c = a + b * cd[m];
                        kernel[size_t(m)] = c > 0.0f ? table_(c) : 0.0f;
                    }
                    for (int j = r, q = 0; j < wo_; j += phases_, ++q) {
                        const size_t base = size_t(q) * size_t(colStep_) + size_t(wp_ - half_);
                        float sr, sg, sb;
                        dot3(kernel.data() + m0, rowR + base + m0, rowG + base + m0,
                             rowB + base + m0, m1 - m0, sr, sg, sb);
                        sums[3 * size_t(j)] += sr;
                        sums[3 * size_t(j) + 1] += sg;
                        sums[3 * size_t(j) + 2] += sb;
                    }
                }
            }
            for (int j = 0; j < wo_; ++j)
                out_[size_t(i) * size_t(wo_) + size_t(j)] =
                    FloatPixel3<float>(float(sums[3 * size_t(j)]), float(sums[3 * size_t(j) + 1]),
                                       float(sums[3 * size_t(j) + 2]));
        }
    }

private:
    FloatLobeTable table_;
    int wp_, hp_, wo_, ho_;
    int phases_ = 1, colStep_ = 1, half_ = 0;
    std::vector<float> rows_, cosDelta_;
    std::vector<double> cosRow_, sinRow_;
    FloatPixel3<float>* out_;
    std::atomic<int> next_{0};
};

} // namespace

void computeDirectSpecularMap(const TypedImage<FloatPixel3<float>>& map,
                              const LobeReflectance& lobe, int outWidth, int outHeight,
                              TypedImage<FloatPixel3<float>>& out) {
    if (outWidth <= 0 || outHeight <= 0 || map.width <= 0 || map.height <= 0 || !map.pixels) {
        out.allocate(0, 0);
        return;
    }
    out.allocate(outWidth, outHeight);
    DirectAlg alg(map, lobe, outWidth, outHeight, out.pixels);
    lumUtil::ThreadPool::get().run(alg);
}

double lobeEnergyBeyondBand(const LobeReflectance& lobe, int band) {
    if (band < 0)
        return 1.0;
    // Panels in the angle from the axis: [pi/2, pi], then halving towards 0
    // down to far below any lobe a double cosine can tell apart.
    static const sh::GaussLegendreRule rule = sh::gaussLegendreRule(24);
    std::vector<double> f(size_t(band) + 1, 0.0);
    std::vector<double> legendre(size_t(band) + 1);
    double energy = 0.0;
    double hi = kPi;
    for (int panel = 0; panel < 64; ++panel) {
        const double lo = panel == 63 ? 0.0 : hi * 0.5;
        for (size_t n = 0; n < rule.x.size(); ++n) {
            const double theta = lo + (hi - lo) * 0.5 * (rule.x[n] + 1.0);
            const double weight = (hi - lo) * 0.5 * rule.w[n] * std::sin(theta) * 2.0 * kPi;
            const double t = std::cos(theta);
            const double v = lobe.lobe(t);
            if (v == 0.0)
                continue;
            energy += weight * v * v;
            legendre[0] = 1.0;
            if (band >= 1)
                legendre[1] = t;
            for (int l = 1; l < band; ++l)
                legendre[size_t(l) + 1] =
                    ((2 * l + 1) * t * legendre[size_t(l)] - l * legendre[size_t(l) - 1]) / (l + 1);
            for (int l = 0; l <= band; ++l)
                f[size_t(l)] += weight * v * legendre[size_t(l)];
        }
        hi = lo;
    }
    if (!(energy > 0.0))
        return 0.0;
    double held = 0.0;
    for (int l = 0; l <= band; ++l)
        held += (2 * l + 1) / (4.0 * kPi) * f[size_t(l)] * f[size_t(l)];
    return std::min(1.0, std::max(0.0, 1.0 - held / energy));
}

} // namespace lumImage
