// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The split-sum DFG table: a 127 x 127 table integrated at 1 and 8 threads
// (the cost of the 128 table a bake takes from its shipped copy), and one
// texel's integrals.
#include <benchmark/benchmark.h>

#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/DfgTable.h>

using namespace lumImage;

namespace {

void BM_DfgTable127(benchmark::State& state) {
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    pool.setThreadCount(int(state.range(0)));
    TypedImage<FloatPixel3<float>> table;
    for (auto _ : state) {
        computeDfgTable(127, table);
        benchmark::DoNotOptimize(table.pixels);
    }
    pool.setThreadCount(threads);
}
BENCHMARK(BM_DfgTable127)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DfgTexel(benchmark::State& state) {
    double roughness = 0.5;
    for (auto _ : state) {
        const DfgValue v = evaluateDfg(0.3, roughness);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DfgTexel)->Unit(benchmark::kMicrosecond);

} // namespace
