// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The prefiltered chain: the filament chain at a 256 base from the city probe
// (1024 x 512), and its irradiance cube at 32, on the thread count the
// argument gives (0: all the machine's threads); the chain at a 1024 base
// from a synthetic 4096 x 2048 probe; level 0 alone (exact texel means) at
// 256 from the probe and at 1024 from the probe enlarged to 4096 x 2048, on 1
// and 8 threads.
#include "../tests/lighting/ExrProbe.h"
#include "host/ParallelFor.h"
#include "lighting/CubeTexelMeans.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

using namespace lumImage;

namespace {

/// The city probe as a map, loaded once; null when it cannot be read.
EnvironmentMap* cityProbe() {
    static lum::Reference<Image> image(lighttest::loadProbe("city"));
    static lum::Reference<EnvironmentMap> map(
        image.get() ? newEnvironmentMap(*image, MapShape::kLatLong) : nullptr);
    return map.get();
}

/// A 4096 x 2048 probe with detail at every scale (bands and hashed
/// per-pixel noise), made once.
EnvironmentMap* largeProbe() {
    static lum::Reference<EnvironmentMap> map = [] {
        using RgbImage = TypedImage<FloatPixel3<float>>;
        RgbImage* image = new RgbImage();
        image->allocate(4096, 2048);
        lum::Reference<Image> hold(image);
        for (int y = 0; y < 2048; ++y)
            for (int x = 0; x < 4096; ++x) {
                unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u;
                h = (h ^ (h >> 13)) * 1274126177u;
                const float v = float(1.0 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.02) +
                                      0.5 * double(h & 0xffffu) / 65535.0);
                image->pixels[size_t(y) * 4096 + size_t(x)] = FloatPixel3<float>(v, v, 0.5f * v);
            }
        return lum::Reference<EnvironmentMap>(newEnvironmentMap(*image, MapShape::kLatLong));
    }();
    return map.get();
}

/// Sets the library's thread count from the benchmark's argument.
void useThreads(const benchmark::State& state) {
    const int threads = int(state.range(0));
    lumUtil::ThreadPool::get().setThreadCount(
        threads > 0 ? threads : int(std::thread::hardware_concurrency()));
}

void BM_FilamentChain1024(benchmark::State& state) {
    useThreads(state);
    EnvironmentMap* probe = largeProbe();
    std::vector<PrefilteredCube> levels;
    for (auto _ : state) {
        prefilterChain(*probe, ChainSchedule::kFilament, 1024, levels);
        benchmark::DoNotOptimize(levels.data());
    }
}
BENCHMARK(BM_FilamentChain1024)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilamentChain256(benchmark::State& state) {
    useThreads(state);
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
BENCHMARK(BM_FilamentChain256)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IrradianceCube32(benchmark::State& state) {
    useThreads(state);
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
BENCHMARK(BM_IrradianceCube32)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

using RgbImage = TypedImage<FloatPixel3<float>>;

/// The city probe with each pixel repeated `factor` x `factor` times, made
/// once per factor; null without the probe.
const RgbImage* enlargedCity(int factor) {
    static std::vector<std::pair<int, lum::Reference<RgbImage>>> made;
    for (const auto& m : made)
        if (m.first == factor)
            return m.second.get();
    EnvironmentMap* probe = cityProbe();
    if (!probe)
        return nullptr;
    const RgbImage& city = static_cast<const RgbImage&>(*probe->image);
    lum::Reference<RgbImage> big(new RgbImage());
    big->allocate(city.width * factor, city.height * factor);
    for (int y = 0; y < big->height; ++y)
        for (int x = 0; x < big->width; ++x)
            big->pixels[size_t(y) * size_t(big->width) + size_t(x)] =
                city.pixels[size_t(y / factor) * size_t(city.width) + size_t(x / factor)];
    made.emplace_back(factor, big);
    return big.get();
}

/// The six faces of level 0 at `size` from the city probe enlarged by
/// `factor`, rows handed out as the chain hands them out; range(0) threads.
void levelZero(benchmark::State& state, int factor, int size) {
    const RgbImage* probe = enlargedCity(factor);
    if (!probe) {
        state.SkipWithError("cannot read the probe city.exr");
        return;
    }
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    pool.setThreadCount(int(state.range(0)));
    std::vector<FloatPixel3<float>> texels(6 * size_t(size) * size_t(size));
    for (auto _ : state) {
        const CubeTexelMeans means(*probe);
        lumUtil::forEachIndex(6 * size, [&](int r) {
            means.fillRow(kCubeInMapFrame, r / size, size, r % size,
                          &texels[size_t(r) * size_t(size)]);
        });
        benchmark::DoNotOptimize(texels.data());
    }
    pool.setThreadCount(threads);
}

void BM_LevelZero256From1024(benchmark::State& state) {
    levelZero(state, 1, 256);
}
BENCHMARK(BM_LevelZero256From1024)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelZero1024From4096(benchmark::State& state) {
    levelZero(state, 4, 1024);
}
BENCHMARK(BM_LevelZero1024From4096)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
