// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Throughput of the pixel-wise image operations on a 1024 x 512 image, the
// size of a typical light probe.
#include <lumImage/image/ImageArithmetic.h>
#include <lumImage/image/ImageConvert.h>
#include <lumImage/image/ImageFlip.h>
#include <lumImage/image/ToneMap.h>

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace lumImage;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 512;

// A deterministic spread of values in [0, 2).
float value(uint32_t i) {
    // Unsigned multiplication wraps modulo 2^32, which is well defined. For i = 1 the shift on the
    // next line leaves 10368889, and the result is about 1.236.
    i = i * 2654435761u;
    // The top 24 bits fit a float exactly and the scale is a power of two, so nothing rounds and
    // the largest result is 2 - 2^-23, never 2.
    return float(i >> 8) * (2.0f / 16777216.0f);
}

// Each pixel takes three consecutive indices, 0 to 2 for the first and 3 to 5 for the second, so
// its channels differ. Two images filled here are identical.
void fill(TypedImage<FloatPixel3<float>>& img) {
    img.allocate(kWidth, kHeight);
    for (size_t i = 0; i < img.pixelCount(); ++i)
        img.pixels[i] = FloatPixel3<float>(value(uint32_t(3 * i)), value(uint32_t(3 * i + 1)),
                                           value(uint32_t(3 * i + 2)));
}

// Call it after the timing loop, when the iteration count is final. The cast comes first so that
// the whole product is formed in 64 bits.
void setPixels(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_AddFloat3(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> a, b, out;
    fill(a);
    fill(b);
    for (auto _ : state) {
        imageAdd(a, b, out);
        benchmark::DoNotOptimize(out.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_AddFloat3);

void BM_DivHalf4(benchmark::State& state) {
    TypedImage<FloatPixel4<half>> a, b, out;
    a.allocate(kWidth, kHeight);
    b.allocate(kWidth, kHeight);
    for (size_t i = 0; i < a.pixelCount(); ++i) {
        a.pixels[i] = FloatPixel4<half>(half(value(uint32_t(i))));
        // The added 0.5 keeps the divisor away from zero and the quotient at 4 or below, well
        // inside the range of half. The offset of 7 makes the two operands differ.
        b.pixels[i] = FloatPixel4<half>(half(value(uint32_t(i + 7)) + 0.5f));
    }
    for (auto _ : state) {
        imageDiv(a, b, out);
        benchmark::DoNotOptimize(out.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_DivHalf4);

void BM_AverageFloat3(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> a;
    fill(a);
    for (auto _ : state)
        benchmark::DoNotOptimize(imageAverage(a));
    setPixels(state);
}
BENCHMARK(BM_AverageFloat3);

void BM_AverageByte4(benchmark::State& state) {
    TypedImage<Byte4> a;
    a.allocate(kWidth, kHeight);
    // The casts keep the low eight bits, so the channels change at different rates: i = 300 gives
    // (44, 37, 4, 255).
    for (size_t i = 0; i < a.pixelCount(); ++i)
        a.pixels[i] = Byte4(uint8_t(i), uint8_t(i >> 3), uint8_t(i >> 6), 255);
    for (auto _ : state)
        benchmark::DoNotOptimize(imageAverage(a));
    setPixels(state);
}
BENCHMARK(BM_AverageByte4);

void BM_ConvertByte4ToFloat3(benchmark::State& state) {
    TypedImage<Byte4> a;
    a.allocate(kWidth, kHeight);
    for (size_t i = 0; i < a.pixelCount(); ++i)
        a.pixels[i] = Byte4(uint8_t(i), uint8_t(i >> 3), uint8_t(i >> 6), 255);
    TypedImage<FloatPixel3<float>> out;
    for (auto _ : state) {
        imageConvert(a, out);
        benchmark::DoNotOptimize(out.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_ConvertByte4ToFloat3);

void BM_FlipVerticalFloat3(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> a;
    fill(a);
    for (auto _ : state) {
        imageFlipVertical(a);
        benchmark::DoNotOptimize(a.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_FlipVerticalFloat3);

void BM_FlipHorizontalFloat3(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> a;
    fill(a);
    for (auto _ : state) {
        imageFlipHorizontal(a);
        benchmark::DoNotOptimize(a.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_FlipHorizontalFloat3);

// Holes on a sparse grid: one known pixel in every 8 x 8 block.
void BM_InterpolateSparse(benchmark::State& state) {
    TypedImage<unsigned char> mask, image, work;
    mask.allocate(kWidth, kHeight);
    image.allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // This marks 128 x 64 = 8192 of the 524,288 pixels as known. The first is (3, 5), with
            // the value 3 ^ 5 = 6.
            const bool known = x % 8 == 3 && y % 8 == 5;
            mask(x, y) = known ? 1 : 0;
            image(x, y) = known ? uint8_t((x ^ y) & 255) : 0;
        }
    work.allocate(kWidth, kHeight);
    for (auto _ : state) {
        state.PauseTiming();
        // The interpolation works on the image it is given, so the sparse input is put back before
        // each pass; otherwise later passes would start from one already filled. The pause keeps
        // the copy out of the time.
        imageCopyIn(image, work, 0, 0);
        state.ResumeTiming();
        imageInterpolate(mask, work);
        benchmark::DoNotOptimize(work.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_InterpolateSparse);

void BM_ToneMapFloat3(benchmark::State& state) {
    TypedImage<FloatPixel3<float>> a;
    fill(a);
    ToneControls controls;
    controls.gamma = 2.2f;
    controls.exposure = 0.5f;
    controls.saturation = 1.2f;
    ToneMap map;
    // apply is handed only the pixel, so the controls must have gone through calculate first.
    map.calculate(controls);
    for (auto _ : state) {
        state.PauseTiming();
        // apply changes pixels in place, so every pass gets a newly filled image, made while the
        // clock is stopped.
        TypedImage<FloatPixel3<float>> work;
        fill(work);
        state.ResumeTiming();
        for (size_t i = 0; i < work.pixelCount(); ++i)
            map.apply(work.pixels[i]);
        benchmark::DoNotOptimize(work.pixels);
    }
    setPixels(state);
}
BENCHMARK(BM_ToneMapFloat3);

} // namespace
