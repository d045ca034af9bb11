// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/MathConstants.h>
#include <lumImage/lighting/ReflectancePresets.h>
#include <lumImage/sh/SHReflectance.h>

#include "host/ParallelFor.h"
#include "sh/BrdfProjection.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace lumImage {

ReflectanceFunction::~ReflectanceFunction() = default;

namespace {

using numbers::kPi;

// The reference norm: every coefficient the projection can produce, bands
// 0 ... 20 on the lighting side and on the outgoing side.
FloatPixel3<double> normOf(const lumUtil::ArrayN<3, FloatPixel3<double>>& coeffs) {
    FloatPixel3<double> sum(0.0, 0.0, 0.0);
    for (int p = 0; p <= 20; ++p)
        for (int q = 0; q <= p; ++q)
            for (int l = q; l <= 20; ++l) {
                const FloatPixel3<double>& c = coeffs[l][p][q];
                sum += c * c;
            }
    return sum;
}

// The norm of samples that hold values[a] at every [a][b][j]: the projection
// reads one row per polar sample, the same numbers as the whole table.
FloatPixel3<double> fullOrderNorm(const std::vector<double>& values) {
    std::vector<FloatPixel3<double>> rows(values.size() * 200);
    for (size_t a = 0; a < values.size(); ++a)
        std::fill(rows.begin() + long(a * 200), rows.begin() + long(a * 200 + 200),
                  FloatPixel3<double>(values[a], values[a], values[a]));
    const unsigned dims[3] = {21, 21, 21};
    std::unique_ptr<lumUtil::ArrayN<3, FloatPixel3<double>>> coeffs(
        new lumUtil::ArrayN<3, FloatPixel3<double>>(dims));
    sh::computeBrdfCoeffsOfRows(
        SHContext::current(), [&](int a, int) { return &rows[size_t(a) * 200]; }, *coeffs, 20);
    return normOf(*coeffs);
}

} // namespace

FloatPixel3<double> brdfReferenceNorm(const lumUtil::ArrayN<3, FloatPixel3<double>>& brdfSamples) {
    const unsigned dims[3] = {21, 21, 21};
    std::unique_ptr<lumUtil::ArrayN<3, FloatPixel3<double>>> coeffs(
        new lumUtil::ArrayN<3, FloatPixel3<double>>(dims));
    computeBrdfCoeffs(brdfSamples, *coeffs, 20);
    return normOf(*coeffs);
}

bool LobeReflectance::sampleBrdf(lumUtil::ArrayN<3, FloatPixel3<double>>& brdfSamples,
                                 FloatPixel3<double>& referenceNorm) const {
    const unsigned na = brdfSamples.dims[0], nb = brdfSamples.dims[1], nj = brdfSamples.dims[2];
    // The lobe is evaluated once per polar sample; the 48 MB of samples are
    // written (and their pages faulted in) by all the pool's threads.
    std::vector<double> values(na);
    for (unsigned a = 0; a < na; ++a)
        values[a] = lobe(std::cos(double(a) * (kPi / 100.0)));
    lumUtil::parallelFor(int(na), [&](int first, int last) {
        for (int a = first; a < last; ++a) {
            const FloatPixel3<double> v(values[size_t(a)], values[size_t(a)], values[size_t(a)]);
            FloatPixel3<double>* row = brdfSamples.data + size_t(a) * brdfSamples.strides[0];
            std::fill(row, row + size_t(nb) * nj, v);
        }
    });

    // The projection's own grid reads one row per polar sample; any other
    // shape of table goes through the whole table.
    const bool onGrid = na == 100 && nb == 100 && nj == 200;
    auto norm = [&] { return onGrid ? fullOrderNorm(values) : brdfReferenceNorm(brdfSamples); };
    if (!fixedLobe_) {
        referenceNorm = norm();
        return true;
    }
    // The lobe is fixed, so these samples are the ones the first call projected.
    std::lock_guard<std::mutex> lock(normCache_.mutex);
    if (!normCache_.filled) {
        normCache_.norm = norm();
        normCache_.filled = true;
    }
    referenceNorm = normCache_.norm;
    return true;
}

LambertReflectance::LambertReflectance() : LobeReflectance(true) {
    key = kLambertKey;
}

double LambertReflectance::lobe(double c) const {
    return c > 0.0 ? c / kPi : 0.0;
}

PhongReflectance::PhongReflectance(int exponent)
    : LobeReflectance(true), exponent_(std::min(std::max(exponent, 0), 0xFFFFFF)) {
    key = kPhongKeyBase + exponent_;
}

double PhongReflectance::lobe(double c) const {
    if (!(c > 0.0))
        return 0.0;
    return (exponent_ + 1.0) / (2.0 * kPi) * std::pow(std::min(c, 1.0), exponent_);
}

GgxReflectance::GgxReflectance(double roughness) : LobeReflectance(true) {
    if (!(roughness >= 0.0001)) // NaN too
        roughness = 0.0001;
    const int steps = int(std::lround(std::min(roughness, 1.0) * 10000.0));
    roughness_ = steps / 10000.0;
    key = kGgxKeyBase + steps;
    const double alpha = roughness_ * roughness_;
    alpha2_ = alpha * alpha;
    scale_ = 1.0;

    // Normalise to a unit integral over the sphere. With theta = 2h the
    // integral 2 pi * int_0^{pi/2} f(cos theta) sin(theta) dtheta becomes
    // 2 pi * int_0^{pi/4} f(cos 2h) sin(2h) 2 dh, whose integrand is smooth at
    // the scale of alpha in the half angle h, so a midpoint rule converges.
    const int n = 200000;
    const double dh = (kPi / 4.0) / n;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double h = (i + 0.5) * dh;
        sum += lobe(std::cos(2.0 * h)) * std::sin(2.0 * h);
    }
    const double integral = 2.0 * kPi * sum * 2.0 * dh;
    scale_ = integral > 0.0 ? 1.0 / integral : 0.0;
}

double GgxReflectance::lobe(double c) const {
    if (!(c > 0.0))
        return 0.0;
    c = std::min(c, 1.0);
    const double cosH2 = 0.5 * (1.0 + c); // cos^2 of the half angle
    const double denom = cosH2 * (alpha2_ - 1.0) + 1.0;
    const double d = alpha2_ / (kPi * denom * denom);
    return scale_ * d * c * 0.25;
}

} // namespace lumImage
