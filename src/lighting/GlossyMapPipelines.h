// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The two pipelines behind a specular-map miss of the lighting object: the
// rectangle rules (BRDF sampling and projection, order analysis, the zonal
// reflection map seen from the pole) and the exact quadrature
// (sh/ExactQuadrature.h).
#pragma once

#include <lumImage/host/Progress.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ReflectanceFunction.h>
#include <lumImage/sh/BandWindow.h>
#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

namespace lumImage {

/// The lighting bands of the coefficients (0 ... 20) and the outgoing BRDF
/// bands of the reflection maps (0 ... 10).
constexpr int kLightOrder = 20;
constexpr int kBrdfOrder = 10;

/// The specular map of the rectangle rules: the reflectance sampled and
/// projected, the lighting coefficients windowed (band l scaled by w_l), the
/// zonal reflection map, and the map seen from (0, 0, 1), the view the
/// lighting uses for every map. False when the reflectance reports a zero
/// norm. Without a rotation table the reflection map is empty, and so is the
/// specular map (no pixels).
bool computeRectangleSpecular(const SHContext& context, const ReflectanceFunction& rf,
                              const LightCoeffs& lightCoeffs, BandWindow window,
                              TypedImage<FloatPixel3<float>>& out, lumUtil::Progress* progress);

/// The specular map of the exact quadrature (sh/ExactQuadrature.h): one scale
/// per lighting band, from the lobe itself when the reflectance is its lobe
/// alone, otherwise from its sample table with exact weights; the map at the
/// centres of its pixels. False when the reflectance is refused (a lobe that
/// is zero everywhere, a zero reference norm). Without a rotation table the
/// map has no pixels, as on the rectangle path.
bool computeExactSpecular(const SHContext& context, const ReflectanceFunction& rf,
                          const LightCoeffs& lightCoeffs, BandWindow window,
                          TypedImage<FloatPixel3<float>>& out, lumUtil::Progress* progress);

/// Stands in for the lighting coefficients on the path without a rotation
/// table, where neither the order analysis nor the reflection map reads them.
const LightCoeffs& absentLightCoeffs();

} // namespace lumImage
