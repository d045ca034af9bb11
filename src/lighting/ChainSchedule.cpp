// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/lighting/ChainSchedule.h>

#include <algorithm>
#include <cmath>

namespace lumImage {

namespace {

/// log2 of a power of two.
int log2Of(int powerOfTwo) {
    int exponent = 0;
    while ((1 << exponent) < powerOfTwo)
        ++exponent;
    return exponent;
}

/// The number of levels of each schedule for a base of 2^baseExp.
int levelCountOf(ChainSchedule schedule, int baseExp) {
    switch (schedule) {
    case ChainSchedule::kFilament: {
        // cmgen: numLevels = (baseExp + 1) - minLod with minLod = log2(16),
        // and minLod = 0 when it is not below baseExp.
        const int minLod = 4 < baseExp ? 4 : 0;
        return baseExp + 1 - minLod;
    }
    case ChainSchedule::kThreeJs:
        // PMREMGenerator._allocateTarget: mips 0 ... log2(size) - LOD_MIN, LOD_MIN = 3.
        return baseExp - 3 + 1;
    default:
        // The IBL sampler's default mipmapCount, floor(log2(size)).
        return baseExp;
    }
}

/// The perceptual roughness of level i of n.
double roughnessOf(ChainSchedule schedule, int i, int n) {
    const double lod = double(i) / double(n - 1);
    if (schedule == ChainSchedule::kGltf)
        return lod;
    // cmgen's lodToPerceptualRoughness (the root of lod = r (2 - r)) and
    // three.js's lodToRoughness; the root is exact at lod = 1.
    return 1.0 - std::sqrt(1.0 - lod);
}

} // namespace

const char* chainScheduleKey(ChainSchedule schedule) {
    switch (schedule) {
    case ChainSchedule::kThreeJs:
        return "threejs";
    case ChainSchedule::kGltf:
        return "gltf";
    default:
        return "filament";
    }
}

std::optional<ChainSchedule> chainScheduleFromKey(const std::string& key) {
    for (ChainSchedule schedule :
         {ChainSchedule::kFilament, ChainSchedule::kThreeJs, ChainSchedule::kGltf})
        if (key == chainScheduleKey(schedule))
            return schedule;
    return std::nullopt;
}

lumUtil::Error chainLevels(ChainSchedule schedule, int baseSize, std::vector<ChainLevel>& levels) {
    levels.clear();
    const bool powerOfTwo = baseSize > 0 && (baseSize & (baseSize - 1)) == 0;
    if (!powerOfTwo || baseSize < kMinChainSize || baseSize > kMaxChainSize)
        return lumUtil::Error(1, "chain size %d is not a power of two from %d to %d", baseSize,
                              kMinChainSize, kMaxChainSize);
    const int n = levelCountOf(schedule, log2Of(baseSize));
    for (int i = 0; i < n; ++i) {
        ChainLevel level;
        level.size = baseSize >> i;
        level.roughness = roughnessOf(schedule, i, n);
        level.alpha = level.roughness * level.roughness;
        levels.push_back(level);
    }
    return lumUtil::Error();
}

double chainLodForRoughness(ChainSchedule schedule, int levelCount, double roughness) {
    const double r = std::min(1.0, std::max(0.0, roughness));
    const double maxLod = double(levelCount - 1);
    if (schedule == ChainSchedule::kGltf)
        return maxLod * r;
    return maxLod * r * (2.0 - r);
}

} // namespace lumImage
