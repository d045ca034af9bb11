// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ThreadPool.h>
#include <lumImage/sh/SHReflectance.h>

#include "host/Checkpoint.h"
#include "sh/ReflectionMap.h"
#include "sh/SHTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumImage {

using namespace sh;

namespace sh {

void finishReflectionMap(lumUtil::Progress* progress) {
    if (progress)
        progress->set(0.75);
    checkpoint("create shrm");
    if (progress)
        progress->set(0.9);
    checkpoint("warped shrm");
}

int shrmRowStart(int part, int parts, int height) {
    const int r = height / parts;
    const int e = height % parts;
    if (e == 0)
        return r * part;
    if (part < e)
        return (r + 1) * part;
    return r * part + e;
}

} // namespace sh

namespace {

// The reflection map at pixel (b, a), coefficient (p, q):
//     sum over k = 0 ... L of A_k cos(k beta_b) + B_k sin(k beta_b),
// with beta_b = b pi/100 and, for the row's polar sample a,
//     A_|m| += v(l, m, p, q) d_l(m, q; a)
//     B_|m| -= s(m) v(l, m, p, q) d_l(-m, q; a)
// over l = |q| ... L and m = -l ... l, v the band products and d_l the tabled
// rotation about +y to theta_a. The cos/sin pair turns the rotated band to the
// pixel's azimuth. Every pixel's coefficient is formed by the same additions
// in the same order whichever thread computes its row, so the map does not
// depend on the thread count.
class CreateSHRM : public lumUtil::ThreadedAlg {
public:
    CreateSHRM(const ProductArray* p, SHRMImage* i, int L, const SHContext* c)
        : products(p), image(i), lightOrder(L), context(c) {}

    void execute(int threadIndex, int threadCount) override {
        const int H = image->height;
        const int first = shrmRowStart(threadIndex, threadCount, H);
        const int last = shrmRowStart(threadIndex + 1, threadCount, H);
        if (first >= last)
            return;
        // The row scratch (120 KiB) lives on the heap: a host's worker thread
        // may have a small stack, and the caller's thread computes rows too.
        std::vector<FloatPixel3<double>> scratch(2 * kScratch);
        for (int a = first; a < last; ++a)
            computeRow(a, scratch.data(), scratch.data() + kScratch);
    }

private:
    static constexpr size_t kScratch = 121 * 21;

    // A and B are 121 x 21 blocks: [coefficient][|m|].
    void computeRow(int a, FloatPixel3<double>* Ablock, FloatPixel3<double>* Bblock) const {
        const int W = image->width;
        const int L = lightOrder;
        const double* const table = context->rotationData();
        const double* const sinPhi = context->basis().sinPhi;
        const double* const cosPhi = context->basis().cosPhi;
        // A and B of every (p, q) of the row, then the columns: the same
        // sums per coefficient as one (p, q) at a time, with the record of a
        // pixel visited once instead of 121 times.
        auto A = reinterpret_cast<FloatPixel3<double>(*)[21]>(Ablock);
        auto B = reinterpret_cast<FloatPixel3<double>(*)[21]>(Bblock);
        std::fill(Ablock, Ablock + kScratch, FloatPixel3<double>(0.0, 0.0, 0.0));
        std::fill(Bblock, Bblock + kScratch, FloatPixel3<double>(0.0, 0.0, 0.0));
        for (int p = 0; p <= 10; ++p) {
            for (int q = -p; q <= p; ++q) {
                FloatPixel3<double>* Ar = A[coeffIndex(p, q)];
                FloatPixel3<double>* Br = B[coeffIndex(p, q)];
                for (int l = std::abs(q); l <= L; ++l) {
                    for (int m = -l; m <= l; ++m) {
                        const double s = m >= 0 ? 1.0 : -1.0;
                        const double R1 = table[rotationIndex(l, m, q, a)];
                        const double R2 = table[rotationIndex(l, -m, q, a)];
                        const FloatPixel3<double>& v =
                            (*products)[size_t(l)][size_t(m + 20)][size_t(p)][size_t(q + 20)];
                        const double r2 = (-s) * R2;
                        FloatPixel3<double>& Am = Ar[std::abs(m)];
                        FloatPixel3<double>& Bm = Br[std::abs(m)];
                        Am.r += v.r * R1;
                        Am.g += v.g * R1;
                        Am.b += v.b * R1;
                        Bm.r += v.r * r2;
                        Bm.g += v.g * r2;
                        Bm.b += v.b * r2;
                    }
                }
            }
        }
        SHCoeffs10* row = image->pixels + size_t(a) * size_t(W);
        double sn[21], cs[21];
        for (int b = 0; b < W; ++b) {
            // sin and cos of k beta_b from the tables: index (k b) mod W,
            // advanced by b per band instead of a division per term.
            int x = 0;
            for (int k = 0; k <= L; ++k) {
                sn[k] = sinPhi[x];
                cs[k] = cosPhi[x];
                x += b;
                if (x >= W)
                    x -= W;
            }
            SHCoeffs10& record = row[b];
            for (int c = 0; c < 121; ++c) {
                FloatPixel3<double>& out = record.coeffs[c];
                const FloatPixel3<double>* Ar = A[c];
                const FloatPixel3<double>* Br = B[c];
                double r = out.r, g = out.g, bl = out.b;
                for (int k = 0; k <= L; ++k) {
                    r += Br[k].r * sn[k] + Ar[k].r * cs[k];
                    g += Br[k].g * sn[k] + Ar[k].g * cs[k];
                    bl += Br[k].b * sn[k] + Ar[k].b * cs[k];
                }
                out.r = r;
                out.g = g;
                out.b = bl;
            }
        }
    }

    const ProductArray* products;
    SHRMImage* image;
    int lightOrder;
    const SHContext* context;
};

} // namespace

namespace sh {

void runCreateSHRM(const SHContext& context, const ProductArray& products, SHRMImage& image,
                   int lightOrder) {
    CreateSHRM alg(&products, &image, lightOrder, &context);
    lumUtil::ThreadPool::get().run(alg);
}

} // namespace sh

// Band products: the lighting coefficient (l, m) times the BRDF coefficient
// rho(l, p, |q|), scaled by sqrt(pi) (times sqrt 2 for q = 0), stored for
// q and -q alike. Rotating them to a pixel's direction (the parallel step)
// gives the reflected light's coefficients for that reflection direction.
void computeReflectionCoeffs(const LightCoeffs& lightCoeffs, const BrdfArray& brdfCoeffs,
                             int lightOrder, int brdfOrder, SHRMImage& out,
                             lumUtil::Progress* progress) {
    computeReflectionCoeffs(SHContext::current(), lightCoeffs, brdfCoeffs, lightOrder, brdfOrder,
                            out, progress);
}

void computeReflectionCoeffs(const SHContext& context, const LightCoeffs& lightCoeffs,
                             const BrdfArray& brdfCoeffs, int lightOrder, int, SHRMImage& out,
                             lumUtil::Progress* progress) {
    if (!context.hasRotationTable())
        return;
    const unsigned dims[4] = {21, 41, 21, 41};
    // The loop below writes exactly the entries the rotation reads (|q| <= p,
    // |q| <= l, |m| <= l), so the 18 MB array is not cleared first.
    ProductArray products(dims);
    checkpoint(nullptr);

    const double root2 = std::sqrt(2.0);
    const double rootPi = std::sqrt(kPi);
    const int L = lightOrder;
    for (int l = 0; l <= L; ++l) {
        for (int p = 0; p <= 10; ++p) {
            for (int q = 0; q <= 10; ++q) {
                if (q > l || q > p)
                    continue;
                const double f = q == 0 ? rootPi * root2 : rootPi;
                const FloatPixel3<double>& rho = brdfCoeffs[size_t(l)][size_t(p)][size_t(q)];
                for (int m = -l; m <= l; ++m) {
                    const FloatPixel3<double>& light = lightCoeffs.coeffs[coeffIndex(l, m)];
                    const FloatPixel3<double> v(f * light.r * rho.r, f * light.g * rho.g,
                                                f * light.b * rho.b);
                    products[size_t(l)][size_t(m + 20)][size_t(p)][size_t(20 + q)] = v;
                    products[size_t(l)][size_t(m + 20)][size_t(p)][size_t(20 - q)] = v;
                }
            }
        }
    }
    checkpoint("convolution");
    if (progress)
        progress->set(0.5);

    // allocate() keeps an owned array of the same pixel count as it is; the
    // rotation adds into the records, so such a reused map is cleared first.
    const bool reused = out.pixels && out.ownsPixels && out.pixelCount() == 200u * 100u;
    out.allocate(200, 100);
    if (reused)
        for (size_t i = 0; i < out.pixelCount(); ++i)
            out.pixels[i] = SHCoeffs10();
    runCreateSHRM(context, products, out, L);
    finishReflectionMap(progress);
}

} // namespace lumImage
