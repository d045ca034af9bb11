// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A direct convolution of the full-resolution probe with the split-sum GGX
// lobe of PrefilteredChain.h, for checking a chain's levels: every probe
// pixel (constant over its area) weighs the lobe integrated over the pixel,
// sub-divided finely enough beside the lobe's width and the pixel's distance
// from the lobe's axis that the result is exact to the stated bound. It is
// slow (every pixel, per direction) and meant for a sample of texels.
//
// The lobe's integral over a pixel: the pixel is cut into cells of equal
// longitude and equal z = sin(latitude), so each cell's solid angle is exact,
// and the lobe is taken at the cell's mean direction. The cells are kept narrower
// than 1 / refinement of the angle over which the lobe changes at the
// pixel's point nearest the axis (about alpha near the axis, the distance
// from it further out), and pixels across the horizon n.l = 0 get at least
// 16 cells per side; far pixels of a sharp lobe take one sample.
// The sum over all pixels is divided by the sum of the integrals, so a
// uniform probe gives its value to rounding. At the default refinement
// (128), doubling it moved no channel by more than 1e-5 of its value: at
// most 4.3e-6 on the probes of data/probes (1024 x 512, 24 texels per
// level of the filament chain at 256, alpha 0.018 to 1), and below 1e-5 on
// a per-pixel noise probe of that size for alpha 0.003 to 1 (a test).
//
// A texel mean is exact in latitude (a meridian meets the texel, a cone
// bounded by four planes, in one arc whose ends are solved for) and sums
// strips of equal longitude, doubled until the mean moves by less than 1e-7
// of its largest channel.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/lighting/EngineFrame.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <array>
#include <vector>

namespace lumImage {

/// The cells per lobe scale directLobeConvolution keeps by default.
inline constexpr double kDirectLobeRefinement = 128.0;

/// The probe (as prefilterChain takes it) convolved with the normalised lobe
/// of GGX width `alpha` (> 0) at the unit map direction `n`: red, green,
/// blue. For alpha 0, the probe's value at n. Zero for a probe
/// prefilterChain refuses. The probe's rows are shared out over the pool and
/// their sums added in row order, so the result is the same for every thread
/// count.
LUM_API std::array<double, 3> directLobeConvolution(const EnvironmentMap& probe, double alpha,
                                                    const double n[3]);

/// directLobeConvolution with `refinement` (at least 1) cells per lobe
/// scale instead of kDirectLobeRefinement, to see how far the result has
/// converged.
LUM_API std::array<double, 3> directLobeConvolution(const EnvironmentMap& probe, double alpha,
                                                    const double n[3], double refinement);

/// The exact solid-angle mean of the probe over the texel (face, i, jTop) of
/// a cube of face size `size` in the cube frame `frame` (PrefilteredCube's
/// layout): what level 0 of a chain holds. Zero for a probe prefilterChain
/// refuses or a texel outside the cube.
LUM_API std::array<double, 3> directTexelMean(const EnvironmentMap& probe, EngineFrame frame,
                                              int size, int face, int i, int jTop);

/// directTexelMean, also giving the texel's solid angle as the strips add it
/// up in `solidAngle` (when not null).
LUM_API std::array<double, 3> directTexelMean(const EnvironmentMap& probe, EngineFrame frame,
                                              int size, int face, int i, int jTop,
                                              double* solidAngle);

/// How one level compares with the direct convolution on a sample of its
/// texels.
struct LevelCheck {
    /// The level's face size, roughness and alpha.
    int size = 0;
    double roughness = 0.0;
    double alpha = 0.0;
    /// The number of texels compared.
    int texels = 0;
    /// The relative RMS difference: sqrt(sum |d|^2 / sum |ref|^2) over the
    /// sampled texels and channels.
    double relativeRms = 0.0;
    /// The largest relative difference |d| / ref of a channel over the
    /// sampled texels whose reference in that channel is above a tenth of
    /// the mean of the sample's references (over texels and channels).
    double largestRelative = 0.0;
};

/// Compares each level of `levels` (a chain in the cube frame `frame`, from
/// `probe`) with directLobeConvolution (directTexelMean for alpha 0) at
/// `texelsPerLevel` texels per level, spread over the six faces by a fixed
/// rule (every texel when the level has fewer: otherwise texel k of n is
/// index floor((2k + 1) total / 2n) of the level's texels counted face by
/// face, row by row from the top), and fills `out` (replaced) with one entry
/// per level. The texels are shared out over the pool, each computed by the
/// same code, so the result is the same for every thread count. Errors
/// (code 1, `out` left empty): a probe prefilterChain refuses, texelsPerLevel
/// below 1, or a level without six float RGB faces of its size.
LUM_API lumUtil::Error checkChain(const EnvironmentMap& probe, EngineFrame frame,
                                  const std::vector<PrefilteredCube>& levels, int texelsPerLevel,
                                  std::vector<LevelCheck>& out);

} // namespace lumImage
