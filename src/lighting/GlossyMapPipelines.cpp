// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The specular pipelines of the lighting object: the rectangle rules and the
// exact quadrature, and the sampling of a reflectance that both share.
#include "lighting/GlossyMapPipelines.h"

#include "host/Checkpoint.h"
#include "lighting/SampleTablePool.h"
#include "lighting/WorkingMap.h"
#include "sh/ExactQuadrature.h"
#include "sh/ZonalReflectionMap.h"

#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReflectancePresets.h>

#include <cstring>
#include <memory>

namespace lumImage {

namespace {

// Samples the reflectance into a table of the pool and projects it to BRDF
// coefficients with the polar rule of the quadrature; null when the
// reflectance reports a zero norm in any channel (NaN is not zero).
std::unique_ptr<BrdfTable> sampleBrdfCoeffs(const SHContext& context, const ReflectanceFunction& rf,
                                            Quadrature quadrature,
                                            FloatPixel3<double>& referenceNorm) {
    SampleTableLease lease;
    BrdfTable* const samples = lease.table.get();
    checkpoint(nullptr);
    rf.sampleBrdf(*samples, referenceNorm);
    checkpoint("brdf sampling");
    if (referenceNorm.r == 0.0 || referenceNorm.g == 0.0 || referenceNorm.b == 0.0)
        return nullptr;
    const unsigned coeffDims[3] = {21, 21, 21};
    std::unique_ptr<BrdfTable> coeffs(new BrdfTable(coeffDims));
    if (quadrature == Quadrature::kExact)
        sh::computeExactBrdfCoeffs(*samples, *coeffs, kBrdfOrder);
    else
        computeBrdfCoeffs(context, *samples, *coeffs, kBrdfOrder);
    checkpoint("brdf coeffs");
    return coeffs;
}

// The reflection map of the reflectance, as far as the specular map reads it:
// seen from the pole (the view the lighting uses), only its zonal
// coefficients. False when the reflectance reports a zero norm.
bool computeSHRM(const SHContext& context, const ReflectanceFunction& rf,
                 const LightCoeffs& lightCoeffs, sh::ZonalReflectionMap& shrm,
                 lumUtil::Progress* progress) {
    if (progress)
        progress->set(0.1);
    FloatPixel3<double> referenceNorm(0.0, 0.0, 0.0);
    std::unique_ptr<BrdfTable> brdfCoeffs =
        sampleBrdfCoeffs(context, rf, Quadrature::kRectangle, referenceNorm);
    if (!brdfCoeffs)
        return false;
    if (progress)
        progress->set(0.4);
    int lightOrder = 0, brdfOrder = 0;
    computeOrder(lightCoeffs, *brdfCoeffs, referenceNorm, lightOrder, brdfOrder);
    sh::computeZonalReflectionCoeffs(context, lightCoeffs, *brdfCoeffs, lightOrder, shrm, progress);
    brdfCoeffs.reset();
    checkpoint(nullptr);
    return true;
}

// The lighting coefficients with band l scaled by w_l, for the rectangle
// rules' reflection map (linear in each band); null for kNone, which reads
// the coefficients as they are.
std::unique_ptr<LightCoeffs> windowedLightCoeffs(const LightCoeffs& coeffs, BandWindow window) {
    if (window == BandWindow::kNone)
        return nullptr;
    double w[sh::kExactBands];
    sh::bandWindowWeights(window, w);
    std::unique_ptr<LightCoeffs> out(new LightCoeffs(kLightOrder));
    for (int l = 0; l <= kLightOrder; ++l)
        for (int m = -l; m <= l; ++m) {
            const FloatPixel3<double>& c = coeffs.coeffs[coeffIndex(l, m)];
            out->coeffs[coeffIndex(l, m)] = FloatPixel3<double>(c.r * w[l], c.g * w[l], c.b * w[l]);
        }
    return out;
}

} // namespace

bool computeRectangleSpecular(const SHContext& context, const ReflectanceFunction& rf,
                              const LightCoeffs& lightCoeffs, BandWindow window,
                              TypedImage<FloatPixel3<float>>& out, lumUtil::Progress* progress) {
    const std::unique_ptr<LightCoeffs> windowed = windowedLightCoeffs(lightCoeffs, window);
    sh::ZonalReflectionMap shrm;
    if (!computeSHRM(context, rf, windowed ? *windowed : lightCoeffs, shrm, progress))
        return false;
    sh::computePoleSpecularMap(context, shrm, kBrdfOrder, 1.0, out);
    return true;
}

bool computeExactSpecular(const SHContext& context, const ReflectanceFunction& rf,
                          const LightCoeffs& lightCoeffs, BandWindow window,
                          TypedImage<FloatPixel3<float>>& out, lumUtil::Progress* progress) {
    if (progress)
        progress->set(0.1);
    sh::BandScales scales;
    const auto* lobe = dynamic_cast<const LobeReflectance*>(&rf);
    if (lobe && lobe->samplesAreLobe()) {
        sh::lobeBandScales([lobe](double x) { return lobe->lobe(x); }, scales);
        bool any = false;
        for (const FloatPixel3<double>& s : scales.s)
            any = any || s.r != 0.0;
        if (!any)
            return false;
    } else {
        FloatPixel3<double> referenceNorm(0.0, 0.0, 0.0);
        const std::unique_ptr<BrdfTable> coeffs =
            sampleBrdfCoeffs(context, rf, Quadrature::kExact, referenceNorm);
        if (!coeffs)
            return false;
        int lightOrder = 0, brdfOrder = 0;
        computeOrder(lightCoeffs, *coeffs, referenceNorm, lightOrder, brdfOrder);
        sh::brdfBandScales(*coeffs, scales);
    }
    if (progress)
        progress->set(0.4);
    double w[sh::kExactBands];
    sh::bandWindowWeights(window, w);
    for (int l = 0; l < sh::kExactBands; ++l)
        scales.s[l] *= w[l];
    if (progress)
        progress->set(0.5);
    if (!context.hasRotationTable()) {
        out.allocate(0, 0);
        return true;
    }
    sh::computeExactSpecularMap(lightCoeffs, scales, kWorkingWidth, kWorkingHeight, out);
    if (progress) {
        progress->set(0.75);
        progress->set(0.9);
    }
    return true;
}

const LightCoeffs& absentLightCoeffs() {
    static const struct Zero : LightCoeffs {
        Zero() : LightCoeffs(kLightOrder) {
            std::memset(static_cast<void*>(coeffs), 0, sizeof(*coeffs) * size_t(numCoeffs));
        }
    } zero;
    return zero;
}

} // namespace lumImage
