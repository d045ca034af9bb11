// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Benchmarks of the spherical-harmonic stages: table load (the library's
// in-memory fast_float reader beside a reader that calls fscanf per number),
// light projection, BRDF projection, reflection map at 1, 2, 4 ... threads up
// to the hardware's, and the specular-map evaluation.
#include <benchmark/benchmark.h>

#include <lumImage/host/ThreadPool.h>
#include <lumImage/sh/SHReflectance.h>

#include "sh/ReflectionMap.h"
#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"
#include "sh/ZonalReflectionMap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace lumImage;

namespace {

std::string tablePath() {
    return std::string(LUMIMAGE_BINARY_DIR) + "/share/lumImage/rotations.txt";
}

// The formatted-input reader: one fscanf call per header and per number.
bool readWithFscanf(double* table, const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    // The text holds, for each band l and each of 100 steps k, two header integers and then (2l +
    // 1)^2 numbers, m2 running fastest: 9 per step at l = 1, and 1,234,100 in all.
    for (int l = 0; l <= 20; ++l)
        for (int k = 0; k < 100; ++k) {
            int h1, h2;
            // Any count but 2 means the file ended or the text is not an integer. After a failure
            // the table keeps what was read so far.
            if (std::fscanf(f, "%d %d", &h1, &h2) != 2) {
                std::fclose(f);
                return false;
            }
            for (int m1 = -l; m1 <= l; ++m1)
                for (int m2 = -l; m2 <= l; ++m2)
                    if (std::fscanf(f, "%lf ", &table[sh::rotationIndex(l, m1, m2, k)]) != 1) {
                        std::fclose(f);
                        return false;
                    }
        }
    std::fclose(f);
    return true;
}

void BM_TableLoad_FastFloat(benchmark::State& state) {
    std::vector<double> table(size_t(sh::kRotationTableSize));
    std::string reason;
    for (auto _ : state) {
        if (!sh::readRotationTable(table.data(), tablePath().c_str(), nullptr, &reason))
            state.SkipWithError(("table: " + reason).c_str());
        benchmark::DoNotOptimize(table.data());
    }
    // Both readers credit themselves with the same fixed number of bytes per pass, so their byte
    // rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * 28240800);
}
BENCHMARK(BM_TableLoad_FastFloat)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TableLoad_Fscanf(benchmark::State& state) {
    std::vector<double> table(size_t(sh::kRotationTableSize));
    for (auto _ : state) {
        if (!readWithFscanf(table.data(), tablePath().c_str()))
            state.SkipWithError("fscanf reader failed");
        benchmark::DoNotOptimize(table.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 28240800);
}
BENCHMARK(BM_TableLoad_Fscanf)->UseRealTime()->Unit(benchmark::kMillisecond);

void makeProbe(TypedImage<FloatPixel3<float>>& probe) {
    // Rows are i and columns j, but the pixel accessor takes the column first. The first 30 rows
    // get a blue of 4 and the rest 0.2, a hard step beside the smooth red and green.
    probe.allocate(200, 100);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 200; ++j)
            probe(j, i) = FloatPixel3<float>(1.0f + std::sin(0.1f * j), 0.5f + 0.01f * i,
                                             i < 30 ? 4.0f : 0.2f);
}

void BM_LightCoeffs(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> probe;
    makeProbe(probe);
    LightCoeffs out(20);
    for (auto _ : state) {
        computeLightCoeffs(probe, out);
        benchmark::DoNotOptimize(out.coeffs);
    }
}
BENCHMARK(BM_LightCoeffs)->Unit(benchmark::kMicrosecond);

std::unique_ptr<BrdfArray> makeSamples() {
    const unsigned dims[3] = {100, 100, 200};
    std::unique_ptr<BrdfArray> s(new BrdfArray(dims));
    for (int a = 0; a < 100; ++a)
        for (int b = 0; b < 100; ++b)
            for (int j = 0; j < 200; ++j) {
                // A ridge along a = b that fades with j: the value is 1 at a = b, j = 0, about
                // 0.905 once a and b are 10 apart, and about 0.137 at a = b, j = 199.
                const double v = std::exp(-0.001 * (a - b) * (a - b) - 0.01 * j);
                (*s)[a][b][j] = FloatPixel3<double>(v, 0.8 * v, 0.6 * v);
            }
    return s;
}

void BM_BrdfCoeffs(benchmark::State& state) {
    std::unique_ptr<BrdfArray> samples = makeSamples();
    const unsigned dims[3] = {21, 21, 21};
    BrdfArray coeffs(dims);
    for (auto _ : state) {
        computeBrdfCoeffs(*samples, coeffs, 10);
        benchmark::DoNotOptimize(coeffs.data);
    }
}
BENCHMARK(BM_BrdfCoeffs)->Unit(benchmark::kMillisecond);

// Shared inputs of the reflection-map benchmarks; the table is loaded once.
struct MapInputs {
    LightCoeffs light{20};
    std::unique_ptr<BrdfArray> brdf;
    // False when the rotation table could not be loaded. The constructor builds the rest
    // regardless, so the benchmarks that use these inputs test this first.
    bool ok = false;
    MapInputs() {
        ok = initializeReflectance(tablePath().c_str(), nullptr);
        TypedImage<FloatPixel3<float>> probe;
        makeProbe(probe);
        computeLightCoeffs(probe, light);
        const unsigned dims[3] = {21, 21, 21};
        brdf.reset(new BrdfArray(dims));
        // The projection is asked for order 10 in an array sized for 20, so whatever it does not
        // write has to read as zero. Clearing must come before it; size counts elements, hence the
        // sizeof factor.
        std::memset(static_cast<void*>(brdf->data), 0, brdf->size * sizeof(*brdf->data));
        std::unique_ptr<BrdfArray> samples = makeSamples();
        computeBrdfCoeffs(*samples, *brdf, 10);
    }
};
MapInputs& inputs() {
    // A local static is built on the first call, so a run that selects none of the benchmarks
    // calling this does not pay for the setup.
    static MapInputs in;
    return in;
}

void threadArgs(benchmark::internal::Benchmark* b) {
    const int hw = int(std::max(1u, std::thread::hardware_concurrency()));
    // The loop stops below hw and hw is added once after it, so a power of two is not listed
    // twice: 6 gives 1, 2, 4, 6 and 8 gives 1, 2, 4, 8.
    for (int n = 1; n < hw; n *= 2)
        b->Arg(n);
    b->Arg(hw);
}

// The whole construction: band products, allocation and the pool run.
void BM_ReflectionMap(benchmark::State& state) {
    MapInputs& in = inputs();
    if (!in.ok) {
        state.SkipWithError("no rotation table");
        return;
    }
    // The pool is shared by the whole process, so the count set here outlasts this benchmark.
    lumUtil::ThreadPool::get().setThreadCount(int(state.range(0)));
    for (auto _ : state) {
        SHRMImage out;
        computeReflectionCoeffs(in.light, *in.brdf, 20, 10, out, nullptr);
        benchmark::DoNotOptimize(out.pixels);
    }
    state.counters["threads"] = double(state.range(0));
}
// Wall-clock time is needed because the workers' share of the run does not show in the calling
// thread's CPU time.
BENCHMARK(BM_ReflectionMap)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

// The parallel step alone (CreateSHRM on the pool) into a prepared image.
void BM_CreateSHRM(benchmark::State& state) {
    MapInputs& in = inputs();
    if (!in.ok) {
        state.SkipWithError("no rotation table");
        return;
    }
    const unsigned dims[4] = {21, 41, 21, 41};
    sh::ProductArray products(dims);
    // Needed because the loops below leave entries unset: those with |m| > l, p > 10 or |q| >
    // min(l, p).
    std::memset(static_cast<void*>(products.data), 0, products.size * sizeof(*products.data));
    // m and q are stored with an offset of 20, so -1 sits at index 19. Each entry is the light
    // coefficient alone, with no BRDF factor; l = 1, m = -1 fills 1 entry at p = 0 and 3 at each p
    // from 1 to 10, 31 in all.
    for (int l = 0; l <= 20; ++l)
        for (int m = -l; m <= l; ++m)
            for (int p = 0; p <= 10; ++p)
                for (int q = -std::min(l, p); q <= std::min(l, p); ++q)
                    products[size_t(l)][size_t(m + 20)][size_t(p)][size_t(q + 20)] =
                        in.light[coeffIndex(l, m)];
    lumUtil::ThreadPool::get().setThreadCount(int(state.range(0)));
    SHRMImage out;
    out.allocate(200, 100);
    const SHContext context = SHContext::current();
    for (auto _ : state) {
        sh::runCreateSHRM(context, products, out, 20);
        benchmark::DoNotOptimize(out.pixels);
    }
    state.counters["threads"] = double(state.range(0));
}
BENCHMARK(BM_CreateSHRM)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

// The part of the map the lighting builds: the zonal coefficients, then the
// specular map seen from the pole.
void BM_ZonalReflectionMap(benchmark::State& state) {
    MapInputs& in = inputs();
    if (!in.ok) {
        state.SkipWithError("no rotation table");
        return;
    }
    lumUtil::ThreadPool::get().setThreadCount(int(state.range(0)));
    const SHContext context = SHContext::current();
    sh::ZonalReflectionMap zonal;
    TypedImage<FloatPixel3<float>> out;
    for (auto _ : state) {
        // Both stages are timed, and the second reads what the first leaves in zonal, so their
        // order is fixed. The comparable work through the full map is BM_ReflectionMap plus
        // BM_SpecularMap.
        sh::computeZonalReflectionCoeffs(context, in.light, *in.brdf, 20, zonal, nullptr);
        sh::computePoleSpecularMap(context, zonal, 10, 1.0, out);
        benchmark::DoNotOptimize(out.pixels);
    }
    state.counters["threads"] = double(state.range(0));
}
BENCHMARK(BM_ZonalReflectionMap)->Apply(threadArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpecularMap(benchmark::State& state) {
    MapInputs& in = inputs();
    if (!in.ok) {
        state.SkipWithError("no rotation table");
        return;
    }
    SHRMImage shrm;
    // The map is built once outside the loop, so only its evaluation is timed. The direction (0,
    // 0, 1) below is the pole, the view BM_ZonalReflectionMap evaluates.
    computeReflectionCoeffs(in.light, *in.brdf, 20, 10, shrm, nullptr);
    TypedImage<FloatPixel3<float>> out;
    const double dir[3] = {0.0, 0.0, 1.0};
    for (auto _ : state) {
        computeSpecularMap(shrm, dir, 10, 1.0, out);
        benchmark::DoNotOptimize(out.pixels);
    }
}
BENCHMARK(BM_SpecularMap)->Unit(benchmark::kMillisecond);

} // namespace
