// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The exact quadrature on a real probe (city.exr, 1024 x 512), against the
// tuned one-lobe brute force of the working map in the same run: a new
// preset's map (the lobe projected in one dimension), a new map through the
// sample table (the general path), the exact working-map reduction and the
// exact light projection.
#include "BenchProbe.h"
#include "TunedConvolution.h"
#include "lighting/WorkingMap.h"
#include "sh/ExactQuadrature.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReflectancePresets.h>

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

// Phong, but not a lobe to the exact quadrature: its map goes through the
// 100 x 100 x 200 sample table.
class SampledPhong : public PhongReflectance {
public:
    explicit SampledPhong(int n) : PhongReflectance(n) {}
    bool samplesAreLobe() const override { return false; }
};

// A new reflectance's map on a lit exact object, as a bake meets it.
template <class Reflectance> void BM_ExactNewMap(benchmark::State& state) {
    if (!prepare(state))
        return;
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(probe(), error);
    ibl.setQuadrature(Quadrature::kExact);
    Irradiance irr;
    ibl.getIrradiance(irr, nullptr);
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ibl.markAllSpecularMapsUnused();
        ibl.deleteUnusedSpecularMaps();
        state.ResumeTiming();
        const Reflectance reflectance(int(state.range(0)));
        benchmark::DoNotOptimize(ibl.getSpecularMap(reflectance, nullptr));
    }
}
BENCHMARK_TEMPLATE(BM_ExactNewMap, PhongReflectance)
    ->Arg(8)
    ->Arg(32)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ExactNewMap, SampledPhong)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ExactWorkingMap(benchmark::State& state) {
    if (!prepare(state))
        return;
    lum::Reference<EnvironmentMap> probeMap(newEnvironmentMap(*probe()));
    for (auto _ : state)
        benchmark::DoNotOptimize(makeExactWorkingMap(*probeMap));
}
BENCHMARK(BM_ExactWorkingMap)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExactLightCoeffs(benchmark::State& state) {
    if (!prepare(state))
        return;
    lum::Reference<EnvironmentMap> probeMap(newEnvironmentMap(*probe()));
    lum::Reference<EnvironmentMap> working = makeExactWorkingMap(*probeMap);
    LightCoeffs coeffs(20);
    for (auto _ : state) {
        sh::computeExactLightCoeffs(typed<FloatPixel3<float>>(*working->image), coeffs);
        benchmark::DoNotOptimize(coeffs.coeffs);
    }
}
BENCHMARK(BM_ExactLightCoeffs)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: the tuned float brute force of the same working map.
template <int N> void BM_TunedBruteForce(benchmark::State& state) {
    benchprobe::runTunedBruteForce<N>(state);
}
BENCHMARK_TEMPLATE(BM_TunedBruteForce, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TunedBruteForce, 32)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
