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
// pixels. The sum runs over a pyramid of the probe (reductions weighted by
// solid angle, which keep the light of every pixel; each coarse pixel also
// keeps the direction of its light's centroid and the light's 2 x 2
// covariance about it in the tangent plane) that tiles the hemisphere
// exactly: the core of the lobe (0.7 half-maximum widths, and at least 7 of
// its pixels) on the coarsest level on which the lobe's half-maximum width
// still spans 3.5 pixels, then rings each twice as wide on levels each twice
// as coarse, each starting at least 3.5 of its own pixels from the axis,
// down to 32 rows (8 rows for rings beyond six widths). A pixel is read on a
// level when its parent's centre lies inside the next ring's inner edge and
// its own centre does not lie inside its level's, so every probe pixel is
// counted once. Texels are read in blocks of 4 x 2 that share one tiling,
// laid about the block's centre with every radius grown by the block's own
// (so each texel's rings lie at least as far out), each row's part of it
// worked out as ranges of columns. Each pixel's light weighs the mean of w
// over that light to second order: w at the light's mean direction plus
// w''/2 times the variance of n.l across it (at full resolution the light
// fills the pixel evenly; a coarse pixel's from its centroid and
// covariance), so a small bright source weighs where its light is. The
// result is divided by the sum of the pixels' weights over their areas (the
// same expansion with the area's moments), so a uniform probe gives 1 to
// rounding. The sums run in single precision, a block's eight texels in the
// eight lanes of one vector (built for baseline x86-64 and for AVX, the
// loader choosing; each lane the same IEEE operations either way, so the same
// bits), gathered per row in double.
// Measured against a direct convolution integrating the lobe over every
// full-resolution pixel, at 1500 texels per level on the five shipped
// 1024 x 512 probes (chains at 256): relative RMS within 0.14 % and the
// largest error over texels above a tenth of the mean within 1.8 % on every
// level of the filament, threejs and gltf schedules (the largest errors sit
// at alpha 0.02 to 0.09, near small bright lamps and the sun). Level 0
// (alpha = 0) is the exact mean of the probe over each texel's area on the
// sphere (the areas of texel and pixels intersected in equal-area
// coordinates, to about 1e-9 of a texel at size 2048), so its light over the
// sphere is the probe's. The irradiance cube is the cosine lobe
// max(0, n.l) / pi (GGX at alpha = 1), normalised the same way.
//
// The rows of blocks are shared out among the library's threads and every
// block is computed by the same code, so the results are the same, bit for
// bit, for every thread count.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/lighting/ChainSchedule.h>
#include <lumImage/lighting/EngineFrame.h>

#include <vector>

namespace lumImage {

/// One cube of a chain: six kFloat3 faces of size x size in the order +X, -X,
/// +Y, -Y, +Z, -Z, each in the OpenGL cube-map orientation of the cube's
/// frame (an EngineFrame) as engineCube (EngineFrame.h) lays it out: the
/// texel in column i and row jTop counted from the top of the face shows the
/// map direction m * d, with d = cubeFaceDirection(face, 2 (i + 0.5) / size
/// - 1, 2 (jTop + 0.5) / size - 1) and m the matrix of cubeFileToMap, and is
/// stored in row size - 1 - jTop (images are bottom row first). For
/// kLumImage, m is the identity: the faces show the probe's map directions
/// as cubeFaceFromLatLong (CubeFaces.h) lays them out.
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
/// pixels at its full resolution, level 0 first, in `levels` (replaced), its
/// faces in the cube frame `frame` (chainFrame gives the schedule's engine).
/// Errors (code 1, one line, `levels` left empty): a probe of another layout
/// or pixel type, or a base size chainLevels refuses.
LUM_API lumUtil::Error prefilterChain(const EnvironmentMap& probe, ChainSchedule schedule,
                                      int baseSize, std::vector<PrefilteredCube>& levels,
                                      EngineFrame frame = EngineFrame::kLumImage);

/// The engine frame whose cube files a schedule's engine loads: kFilament,
/// kThreeJs or kGltf.
LUM_API EngineFrame chainFrame(ChainSchedule schedule);

/// The irradiance cube of `probe` (as prefilterChain takes it) at face size
/// `size` (1 to kMaxChainSize): the cosine-weighted mean of the probe over
/// the hemisphere about each texel's direction, so a uniform probe gives its
/// own value, with its faces in the cube frame `frame`; roughness and alpha
/// are 1. Errors as prefilterChain's (code 1,
/// `out` left as it was).
LUM_API lumUtil::Error irradianceCube(const EnvironmentMap& probe, int size, PrefilteredCube& out,
                                      EngineFrame frame = EngineFrame::kLumImage);

} // namespace lumImage
