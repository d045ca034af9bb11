// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The split-sum DFG table: the directional albedo of the GGX specular lobe
// that a prefiltered chain (ChainSchedule.h) is multiplied by.
//
// For a view at n.v = mu and perceptual roughness r (alpha = r^2), with the
// single-scatter, height-correlated Smith GGX BRDF D(h) V(v, l) F(v.h) and
// Schlick's Fresnel F = f0 (1 - Fc) + f90 Fc, Fc = (1 - v.h)^5:
//
//   scale(mu, r)        = integral over l of D V (1 - Fc) (n.l) dl
//   bias(mu, r)         = integral over l of D V Fc (n.l) dl
//   multiscatter(mu, r) = integral over l of D V (n.l) dl
//
// so that the lobe reflects f0 scale + f90 bias. These are Filament's
// DFV (x = scale, y = bias) and the y of its "multiscatter" DFV
// (libs/ibl/src/CubemapIBL.cpp, DFV_Multiscatter): the albedo with F = 1, whose
// reciprocal gives the engine's energy compensation 1 + f0 (1 / y - 1).
// V is V_SmithGGXCorrelated = 0.5 / (n.l sqrt(mu^2 (1 - a2) + a2) +
// mu sqrt((n.l)^2 (1 - a2) + a2)), a2 = alpha^2, and
// D = a2 / (pi ((n.h)^2 (a2 - 1) + 1)^2), both in alpha as Filament writes
// them.
//
// The integrals are taken by a fixed quadrature, no random sampling
// (DfgTable.cpp derives it), so a table is the same on every machine and for
// every thread count.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// The three integrals at one (n.v, roughness).
struct DfgValue {
    /// The factor of f0.
    double scale = 0.0;
    /// The factor of f90.
    double bias = 0.0;
    /// The albedo with F = 1, scale + bias up to rounding.
    double multiscatter = 0.0;
};

/// The quadrature of evaluateDfg: Gauss-Legendre over the half vector's polar
/// angle on panels that halve towards the normal down to `innermostPanel`
/// alpha, and over its azimuth on the arc where n.l > 0. The defaults are the
/// table's rule (within 1e-5 of a rule four times finer, measured over
/// 0 < mu, r <= 1 in the tests).
struct DfgRule {
    /// Nodes per polar-angle panel.
    int panelNodes = 12;
    /// Nodes over the azimuth.
    int azimuthNodes = 24;
    /// The polar angle, as a multiple of alpha, below which no panel is split.
    double innermostPanel = 0.125;
};

/// The integrals for n.v = nDotV (held in [1e-6, 1]) and perceptual roughness
/// `roughness` (held in [0, 1]); roughness 0 gives the mirror's exact values
/// (1 - Fc(mu), Fc(mu), 1).
LUM_API DfgValue evaluateDfg(double nDotV, double roughness, const DfgRule& rule = DfgRule());

/// A size x size table (size held at 1 or more) in `out` (reallocated): pixel
/// (i, j) holds (scale, bias, multiscatter) of evaluateDfg at the texel centre
/// n.v = (i + 0.5) / size, roughness = (j + 0.5) / size, rounded to float.
/// Row j = 0 (the first in memory, the bottom row as the library draws it) is
/// the smoothest: a shader samples it at (n.v, perceptual roughness), as
/// Filament's and three.js's tables are sampled. Rows are computed on the
/// thread pool, each by the same code, so the table does not depend on the
/// thread count. The 128 x 128 table, the one bakes write, is a copy of that
/// integral made when the library was built and shipped with it: the same
/// bits, at once.
LUM_API void computeDfgTable(int size, TypedImage<FloatPixel3<float>>& out);

} // namespace lumImage
