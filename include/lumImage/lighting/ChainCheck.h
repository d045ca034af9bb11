// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A direct convolution of the full-resolution probe with the split-sum GGX
// lobe of PrefilteredChain.h, for checking a chain's levels: every probe
// pixel (constant over its area) weighs the lobe integrated over the pixel,
// sub-divided finely enough beside the lobe's width and the pixel's distance
// from the lobe's axis that the result is exact to the stated bound. It is
// slow (every pixel, per direction) and meant for a sample of texels.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/lighting/EngineFrame.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <array>
#include <vector>

namespace lumImage {

/// The probe (as prefilterChain takes it) convolved with the normalised lobe
/// of GGX width `alpha` (> 0) at the unit map direction `n`: red, green,
/// blue. For alpha 0, the probe's value at n.
LUM_API std::array<double, 3> directLobeConvolution(const EnvironmentMap& probe, double alpha,
                                                    const double n[3]);

/// The exact solid-angle mean of the probe over the texel (face, i, jTop) of
/// a cube of face size `size` in the cube frame `frame` (PrefilteredCube's
/// layout): what level 0 of a chain holds.
LUM_API std::array<double, 3> directTexelMean(const EnvironmentMap& probe, EngineFrame frame,
                                              int size, int face, int i, int jTop);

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
    /// The largest relative difference of a channel over the sampled texels
    /// whose reference is above a tenth of the sample's mean.
    double largestRelative = 0.0;
};

/// Compares each level of `levels` (a chain in the cube frame `frame`, from
/// `probe`) with directLobeConvolution (directTexelMean for alpha 0) at
/// `texelsPerLevel` texels per level, spread over the six faces by a fixed
/// rule (every texel when the level has fewer), and fills `out` with one
/// entry per level. Deterministic for any thread count. Errors (code 1):
/// a probe prefilterChain refuses, or texelsPerLevel below 1.
LUM_API lumUtil::Error checkChain(const EnvironmentMap& probe, EngineFrame frame,
                                  const std::vector<PrefilteredCube>& levels, int texelsPerLevel,
                                  std::vector<LevelCheck>& out);

} // namespace lumImage
