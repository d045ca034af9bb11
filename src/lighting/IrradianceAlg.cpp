// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <algorithm>

namespace lumImage {

namespace {

// Adds colour c arriving from (x, y, z) (already mirrored) to the nine
// coefficients. The quadratic polynomials are formed in double and rounded to
// float before they scale the colour; the sums stay in float.
inline void addSample(FloatPixel3<float>* coeffs, const FloatPixel3<float>& c, float x, float y,
                      float z) {
    const float poly[9] = {1.0f,
                           y,
                           z,
                           x,
                           float(double(x) * double(y)),
                           float(double(y) * double(z)),
                           float(3.0 * double(z) * double(z) - 1.0),
                           float(double(x) * double(z)),
                           float(double(x) * double(x) - double(y) * double(y))};
    for (int k = 0; k < 9; ++k) {
        const FloatPixel3<float> t(kIrradianceBasis[k] * c.r, kIrradianceBasis[k] * c.g,
                                   kIrradianceBasis[k] * c.b);
        coeffs[k].r += t.r * poly[k];
        coeffs[k].g += t.g * poly[k];
        coeffs[k].b += t.b * poly[k];
    }
}

inline FloatPixel3<float> pixelColour(const FloatPixel3<float>& p, float omega) {
    return FloatPixel3<float>(float(p.r * omega) * kIrradianceInvPi,
                              float(p.g * omega) * kIrradianceInvPi,
                              float(p.b * omega) * kIrradianceInvPi);
}

// Half pixels are scaled in half precision, by the solid angle and then by
// 1/pi, each step stored back as half; the fourth channel plays no part.
inline FloatPixel3<float> pixelColour(const FloatPixel4<half>& p, float omega) {
    FloatPixel3<float> c;
    for (int ch = 0; ch < 3; ++ch) {
        const half scaled = p[ch] * omega;
        c[ch] = float(scaled * kIrradianceInvPi);
    }
    return c;
}

template <class T>
void accumulatePixels(const EnvironmentMap& map, const TypedImage<T>& image,
                      FloatPixel3<float>* coeffs) {
    const T* p = image.pixels;
    if (!p)
        return;
    for (int j = 0; j < image.height; ++j) {
        const float v = pixelCentre(j, image.invHeight);
        for (int i = 0; i < image.width; ++i, ++p) {
            const float u = pixelCentre(i, image.invWidth);
            lumLinear::VectorFlt dir;
            float omega = 0.0f;
            if (!map.coordToDir(u, v, dir, omega, true))
                continue;
            addSample(coeffs, pixelColour(*p, omega), -dir.x, -dir.y, dir.z);
        }
    }
}

using IrradiancePixelTypes = PixelTypes<FloatPixel4<half>, FloatPixel3<float>>;

} // namespace

IrradianceAlg::IrradianceAlg() {
    for (FloatPixel3<float>& c : coeffs_)
        c = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
}

void IrradianceAlg::accumulate(const EnvironmentMap& map) {
    const Image* image = map.image.get();
    if (!image)
        return;
    dispatchPixelType<IrradiancePixelTypes>(image->pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        accumulatePixels(map, typed<T>(*image), coeffs_);
    });
}

void IrradianceAlg::getCoefficients(FloatPixel3<float>* const out) const {
    for (int k = 0; k < 9; ++k)
        out[k] = coeffs_[k];
}

void IrradianceAlg::getIrradiance(Irradiance& out) const {
    getMatrices(out.red, out.green, out.blue);
}

// The quadratic form of Ramamoorthi and Hanrahan's irradiance environment
// maps: the band-l coefficients convolved with the clamped cosine (A0 = pi,
// A1 = 2 pi/3, A2 = pi/4) and the basis constants folded into c1 ... c5.
void IrradianceAlg::getMatrices(lumLinear::ProjMatrix& red, lumLinear::ProjMatrix& green,
                                lumLinear::ProjMatrix& blue) const {
    const double c1 = kIrradianceC1, c2 = kIrradianceC2, c3 = kIrradianceC3, c4 = kIrradianceC4,
                 c5 = kIrradianceC5;
    lumLinear::ProjMatrix* out[3] = {&red, &green, &blue};
    for (int ch = 0; ch < 3; ++ch) {
        double L[9];
        for (int k = 0; k < 9; ++k)
            L[k] = double(coeffs_[k][ch]);
        double(&m)[4][4] = out[ch]->m;
        m[0][0] = c1 * L[8];
        m[0][1] = c1 * L[4];
        m[0][2] = c1 * L[7];
        m[0][3] = c2 * L[3];
        m[1][0] = c1 * L[4];
        m[1][1] = -c1 * L[8];
        m[1][2] = c1 * L[5];
        m[1][3] = c2 * L[1];
        m[2][0] = c1 * L[7];
        m[2][1] = c1 * L[5];
        m[2][2] = c3 * L[6];
        m[2][3] = c2 * L[2];
        m[3][0] = c2 * L[3];
        m[3][1] = c2 * L[1];
        m[3][2] = c2 * L[2];
        m[3][3] = c4 * L[0] - c5 * L[6];
    }
}

namespace {

const lumLinear::ProjMatrix& channelMatrix(const Irradiance& irr, int c) {
    return c == 0 ? irr.red : c == 1 ? irr.green : irr.blue;
}

} // namespace

void readIrradianceCoefficients(const Irradiance& irr, double out[3][9]) {
    // The matrix constants widened from float, as getMatrices uses them.
    constexpr double kC1 = kIrradianceC1;
    constexpr double kC2 = kIrradianceC2;
    constexpr double kC3 = kIrradianceC3;
    constexpr double kC4 = kIrradianceC4;
    constexpr double kC5 = kIrradianceC5;
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double* L = out[c];
        L[8] = m[0][0] / kC1;
        L[4] = m[0][1] / kC1;
        L[7] = m[0][2] / kC1;
        L[3] = m[0][3] / kC2;
        L[5] = m[1][2] / kC1;
        L[1] = m[1][3] / kC2;
        L[6] = m[2][2] / kC3;
        L[2] = m[2][3] / kC2;
        L[0] = (m[3][3] + kC5 * L[6]) / kC4;
    }
}

FloatPixel3<float> evaluateIrradianceAt(const Irradiance& irr, const lumLinear::VectorFlt& n) {
    const double v[4] = {-double(n.x), -double(n.y), double(n.z), 1.0};
    float result[3];
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double e = 0.0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                e += v[i] * m[i][j] * v[j];
        result[c] = float(std::max(e, 0.0));
    }
    return FloatPixel3<float>(result[0], result[1], result[2]);
}

} // namespace lumImage
