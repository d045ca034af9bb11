// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The prefiltered chains the engines sample: one cube level per roughness,
// from a mirror at level 0 to fully rough at the last. Each engine fixes the
// sizes of the levels and the roughness each one holds (docs/engines.md
// quotes the rule from the engine's own code):
//
//   kFilament  cmgen --ibl-ld: levels from the base size down to 16 (5 for a
//              256 base); for a base of 16, where that would leave one level,
//              cmgen goes down to 1 x 1 instead (5 levels). Level i of n holds
//              perceptual roughness 1 - sqrt(1 - i / (n - 1)), which the
//              shader inverts: lod = (n - 1) r (2 - r).
//   kThreeJs   PMREMGenerator of three.js r188: mips 0 ... log2(size) - 3
//              (down to 8 x 8); mip i of n holds 1 - sqrt(1 - i / (n - 1))
//              (PMREMGenerator.lodToRoughness), sampled at
//              lod = (n - 1) r (2 - r) (envmap_common_pars_fragment).
//   kGltf      the Khronos glTF IBL sampler, whose files the glTF sample viewer
//              loads: floor(log2(size)) levels, down to 2 x 2; level i of n
//              holds perceptual roughness i / (n - 1), sampled at
//              lod = r (n - 1).
//
// Every engine takes the GGX width as alpha = perceptual roughness^2. The
// roughness of a level is computed here in double from these formulas; the
// engines compute it in float.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Error.h>

#include <optional>
#include <string>
#include <vector>

namespace lumImage {

/// The engine whose chain a schedule lays out.
enum class ChainSchedule { kFilament, kThreeJs, kGltf };

/// The schedule's key: "filament", "threejs" or "gltf".
LUM_API const char* chainScheduleKey(ChainSchedule schedule);

/// The schedule whose key is `key` (exactly, as chainScheduleKey writes it);
/// nothing for any other text.
LUM_API std::optional<ChainSchedule> chainScheduleFromKey(const std::string& key);

/// The smallest and largest base size of a chain (both powers of two).
inline constexpr int kMinChainSize = 16;
inline constexpr int kMaxChainSize = 2048;

/// One level of a chain.
struct ChainLevel {
    /// The face size in pixels: the base size halved once per level.
    int size = 0;
    /// The perceptual roughness the engine reads from this level, in [0, 1].
    double roughness = 0.0;
    /// The GGX width, roughness^2.
    double alpha = 0.0;
};

/// The levels of `schedule` for a chain of base size `baseSize`, level 0
/// first, in `levels` (replaced). `baseSize` must be a power of two from
/// kMinChainSize to kMaxChainSize; otherwise `levels` is left empty and the
/// error (code 1) says so in one line, "chain size N is not a power of two
/// from 16 to 2048".
LUM_API lumUtil::Error chainLevels(ChainSchedule schedule, int baseSize,
                                   std::vector<ChainLevel>& levels);

/// The mip level, fractional, at which the engine of `schedule` samples a
/// chain of `levelCount` levels for perceptual roughness `roughness` (held in
/// [0, 1]): (levelCount - 1) r (2 - r) for kFilament and kThreeJs,
/// (levelCount - 1) r for kGltf. It gives back i for the roughness of level i.
LUM_API double chainLodForRoughness(ChainSchedule schedule, int levelCount, double roughness);

} // namespace lumImage
