// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The prefiltered chain: the filament chain at a 256 base from the city probe
// (1024 x 512), and its irradiance cube at 32, on all the machine's threads.
#include "../tests/lighting/ExrProbe.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <benchmark/benchmark.h>

using namespace lumImage;

namespace {

/// The city probe as a map, loaded once; null when it cannot be read.
EnvironmentMap* cityProbe() {
    static lum::Reference<Image> image(lighttest::loadProbe("city"));
    static lum::Reference<EnvironmentMap> map(
        image.get() ? newEnvironmentMap(*image, MapShape::kLatLong) : nullptr);
    return map.get();
}

void BM_FilamentChain256(benchmark::State& state) {
    EnvironmentMap* probe = cityProbe();
    if (!probe) {
        state.SkipWithError("cannot read the probe city.exr");
        return;
    }
    std::vector<PrefilteredCube> levels;
    for (auto _ : state) {
        prefilterChain(*probe, ChainSchedule::kFilament, 256, levels);
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_FilamentChain256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IrradianceCube32(benchmark::State& state) {
    EnvironmentMap* probe = cityProbe();
    if (!probe) {
        state.SkipWithError("cannot read the probe city.exr");
        return;
    }
    PrefilteredCube cube;
    for (auto _ : state) {
        irradianceCube(*probe, 32, cube);
        benchmark::DoNotOptimize(cube.faces[0].get());
    }
}
BENCHMARK(BM_IrradianceCube32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
