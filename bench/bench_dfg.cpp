// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The split-sum DFG table: a 128 x 128 table at 1 and 8 threads (the size the
// engines ship), and one texel's integrals.
#include <benchmark/benchmark.h>

#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/DfgTable.h>

using namespace lumImage;

namespace {

void BM_DfgTable128(benchmark::State& state) {
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    pool.setThreadCount(int(state.range(0)));
    TypedImage<FloatPixel3<float>> table;
    for (auto _ : state) {
        computeDfgTable(128, table);
        benchmark::DoNotOptimize(table.pixels);
    }
    pool.setThreadCount(threads);
}
BENCHMARK(BM_DfgTable128)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DfgTexel(benchmark::State& state) {
    double roughness = 0.5;
    for (auto _ : state) {
        const DfgValue v = evaluateDfg(0.3, roughness);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DfgTexel)->Unit(benchmark::kMicrosecond);

} // namespace
