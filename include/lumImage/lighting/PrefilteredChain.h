// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The prefiltered specular cube chain and the irradiance cube, made from the
// full-resolution probe without random sampling.
//
// Level i of a chain (ChainSchedule.h) holds, at the centre direction n of
// each texel, the probe convolved with the split-sum GGX lobe for n = v = r:
//
//   w(n, l) = D(h) max(0, n.l),  h = normalize(n + l),
//   D(h)    = a2 / (pi ((n.h)^2 (a2 - 1) + 1)^2),  a2 = alpha^2,
//
// normalised to 1 over the sphere. The probe is constant over each of its
// pixels. The sum runs over the pixels of a pyramid of the probe (2 x 2
// reductions weighted by solid angle, which keep the light of every pixel)
// whose centre lies inside the lobe's cone (where D is at least 1e-6 of its
// peak): the core of the lobe on the coarsest level on which its half-maximum
// width still spans about twelve pixels, then rings each twice as wide on
// levels each twice as coarse, so that a pixel stays small beside its
// distance from the lobe's axis. Each pixel weighs w at its centre times its
// exact solid angle, and the result is divided by the sum of those
// weights, so a uniform probe gives 1 to rounding. Level 0 (alpha = 0) is the
// exact mean of the probe over each texel's area on the sphere (the areas of
// texel and pixels intersected in equal-area coordinates, to about 1e-9 of a
// texel at size 2048), so its light over the sphere is the probe's. The
// irradiance cube is the cosine lobe max(0, n.l) / pi (GGX at alpha = 1),
// normalised the same way.
//
// The texel rows are shared out with lumUtil::parallelFor and every texel is
// computed by the same code, so the results are the same, bit for bit, for
// every thread count.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/lighting/ChainSchedule.h>

#include <vector>

namespace lumImage {

/// One cube of a chain: six kFloat3 faces of size x size in the order +X, -X,
/// +Y, -Y, +Z, -Z, each in the OpenGL cube-map orientation of the probe's
/// map directions as cubeFaceFromLatLong (CubeFaces.h) lays it out: the texel
/// in column i and row jTop counted from the top of the face shows
/// cubeFaceDirection(face, 2 (i + 0.5) / size - 1, 2 (jTop + 0.5) / size - 1)
/// and is stored in row size - 1 - jTop (images are bottom row first).
struct PrefilteredCube {
    /// The face size in pixels.
    int size = 0;
    /// The perceptual roughness of the level (1 for the irradiance cube).
    double roughness = 0.0;
    /// The GGX width, roughness^2 (1 for the irradiance cube).
    double alpha = 0.0;
    /// The faces, +X first.
    lum::Reference<Image> faces[6];
};

/// The chain of `schedule` at base size `baseSize` (chainLevels) from
/// `probe`, a latitude-longitude map with a kFloat3 image of at least 2 x 1
/// pixels at its full resolution, level 0 first, in `levels` (replaced).
/// Errors (code 1, one line, `levels` left empty): a probe of another layout
/// or pixel type, or a base size chainLevels refuses.
LUM_API lumUtil::Error prefilterChain(const EnvironmentMap& probe, ChainSchedule schedule,
                                      int baseSize, std::vector<PrefilteredCube>& levels);

/// The irradiance cube of `probe` (as prefilterChain takes it) at face size
/// `size` (1 to kMaxChainSize): the cosine-weighted mean of the probe over
/// the hemisphere about each texel's direction, so a uniform probe gives its
/// own value; roughness and alpha are 1. Errors as prefilterChain's (code 1,
/// `out` left as it was).
LUM_API lumUtil::Error irradianceCube(const EnvironmentMap& probe, int size, PrefilteredCube& out);

} // namespace lumImage
