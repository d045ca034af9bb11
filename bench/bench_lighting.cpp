// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Image-based lighting on a real probe (city.exr, 1024 x 512): the first
// getIrradiance with and without the rotation-table load, first and later
// specular-map misses, and the brute-force reference for the same maps.
#include "BenchProbe.h"
#include "TunedConvolution.h"
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/lighting/ReflectancePresets.h>
#include <lumImage/sh/RotationTable.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace lumImage;

namespace {

using benchprobe::prepare;
using benchprobe::probe;
using benchprobe::QuietStdout;
using benchprobe::rotationTable;

void BM_FirstIrradianceWithTableLoad(benchmark::State& state) {
    if (!prepare(state))
        return;
    for (auto _ : state) {
        state.PauseTiming();
        finalizeReflectance();
        ImageBasedLighting ibl;
        lumUtil::Error error;
        ibl.setLightProbe(probe(), error);
        state.ResumeTiming();
        Irradiance irr;
        ibl.getIrradiance(irr, nullptr);
        benchmark::DoNotOptimize(irr);
    }
}
BENCHMARK(BM_FirstIrradianceWithTableLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstIrradianceTableLoaded(benchmark::State& state) {
    if (!prepare(state))
        return;
    initializeReflectance(rotationTable().c_str(), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        ImageBasedLighting ibl;
        lumUtil::Error error;
        ibl.setLightProbe(probe(), error);
        state.ResumeTiming();
        Irradiance irr;
        ibl.getIrradiance(irr, nullptr);
        benchmark::DoNotOptimize(irr);
    }
}
BENCHMARK(BM_FirstIrradianceTableLoaded)->Unit(benchmark::kMillisecond);

// The first miss of a new probe: lighting update plus one specular map.
void BM_FirstSpecularMiss(benchmark::State& state) {
    if (!prepare(state))
        return;
    initializeReflectance(rotationTable().c_str(), nullptr);
    const PhongReflectance phong(int(state.range(0)));
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ImageBasedLighting ibl;
        lumUtil::Error error;
        ibl.setLightProbe(probe(), error);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ibl.getSpecularMap(phong, nullptr));
    }
}
BENCHMARK(BM_FirstSpecularMiss)->Arg(8)->Unit(benchmark::kMillisecond);

// Later misses on a lit object: BRDF sampling and projection, the reflection
// map on the thread pool, its evaluation.
void BM_LaterSpecularMiss(benchmark::State& state) {
    if (!prepare(state))
        return;
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(probe(), error);
    Irradiance irr;
    ibl.getIrradiance(irr, nullptr);
    const PhongReflectance phong(int(state.range(0)));
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ibl.markAllSpecularMapsUnused();
        ibl.deleteUnusedSpecularMaps();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ibl.getSpecularMap(phong, nullptr));
    }
}
BENCHMARK(BM_LaterSpecularMiss)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_SpecularHit(benchmark::State& state) {
    if (!prepare(state))
        return;
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(probe(), error);
    const PhongReflectance phong(8);
    {
        QuietStdout quiet;
        ibl.getSpecularMap(phong, nullptr);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ibl.getSpecularMap(phong, nullptr));
}
BENCHMARK(BM_SpecularHit);

// The ground truth for the same maps: a direct sum over all pixel pairs of the
// working map.
void BM_ReferenceConvolution(benchmark::State& state) {
    if (!prepare(state))
        return;
    lum::Reference<EnvironmentMap> probeMap(newEnvironmentMap(*probe()));
    lum::Reference<EnvironmentMap> working = makeWorkingMap(*probeMap);
    const auto& image = typed<FloatPixel3<float>>(*working->image);
    const PhongReflectance phong(int(state.range(0)));
    TypedImage<FloatPixel3<float>> out;
    for (auto _ : state)
        computeReferenceSpecularMap(image, phong, out);
}
BENCHMARK(BM_ReferenceConvolution)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// A new reflectance's map, as a bake meets it: a new preset object (its
// reference norm not yet worked out) on a lit object. Sampling, projection,
// order analysis, reflection map and evaluation.
void BM_NewReflectanceMap(benchmark::State& state) {
    if (!prepare(state))
        return;
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(probe(), error);
    Irradiance irr;
    ibl.getIrradiance(irr, nullptr);
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ibl.markAllSpecularMapsUnused();
        ibl.deleteUnusedSpecularMaps();
        state.ResumeTiming();
        const PhongReflectance phong(int(state.range(0)));
        benchmark::DoNotOptimize(ibl.getSpecularMap(phong, nullptr));
    }
}
BENCHMARK(BM_NewReflectanceMap)->Arg(8)->Arg(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: the tuned float brute force of the same working map.
template <int N> void BM_TunedBruteForce(benchmark::State& state) {
    benchprobe::runTunedBruteForce<N>(state);
}
BENCHMARK_TEMPLATE(BM_TunedBruteForce, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TunedBruteForce, 32)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The preset's share of a miss: filling the sample table and the full-order
// projection behind its reference norm.
void BM_PhongSampleBrdf(benchmark::State& state) {
    const PhongReflectance phong(8);
    const unsigned dims[3] = {100, 100, 200};
    lumUtil::ArrayN<3, FloatPixel3<double>> samples(dims);
    FloatPixel3<double> norm(0, 0, 0);
    for (auto _ : state) {
        phong.sampleBrdf(samples, norm);
        benchmark::DoNotOptimize(norm);
    }
}
BENCHMARK(BM_PhongSampleBrdf)->Unit(benchmark::kMillisecond);

} // namespace
