// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Environment-map resampling and blur throughput. The clamped blur keeps
// running sums, so its time per pixel should not depend on the diameter:
// compare BM_BlurClamped/2 with BM_BlurClamped/64.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/image/TypedImage.h>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace lumImage;

namespace {

// A 1024 x 512 kFloat3 panorama with smooth structure and a few hot spots.
lum::Reference<Image> probe(int w = 1024, int h = 512) {
    auto* img = new TypedImage<FloatPixel3<float>>();
    img->allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // s stays within -1 and 1 and repeats about every 483 columns and 299 rows, which
            // keeps the channels non-negative: away from the hot spots red runs over 0 to 2, green
            // over 0 to 1 and blue over 1 to 3.
            const float s = std::sin(x * 0.013f) * std::cos(y * 0.021f);
            // About one pixel in 997 is hot. Since 7 and 997 share no factor, each 1024-pixel row
            // holds one or two of them; pixel (0, 0) is the first, with the value (501, 0.5, 2).
            const float hot = ((x * 7 + y * 13) % 997 == 0) ? 500.0f : 0.0f;
            (*img)(x, y) = FloatPixel3<float>(1.0f + s + hot, 0.5f + 0.5f * s, 2.0f - s);
        }
    img->setWrap(true, false);
    return lum::Reference<Image>(img);
}

// The benchmark argument is the blur diameter in pixels; the last two flags of imageBlur, both
// false here, are the ones BM_BlurWrapped turns on.
void BM_BlurClamped(benchmark::State& state) {
    lum::Reference<Image> src = probe();
    TypedImage<FloatPixel3<float>> dst;
    for (auto _ : state) {
        imageBlur(*src, dst, int(state.range(0)), false, false);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * src->width * src->height);
}
BENCHMARK(BM_BlurClamped)->Arg(2)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_BlurWrapped(benchmark::State& state) {
    lum::Reference<Image> src = probe();
    TypedImage<FloatPixel3<float>> dst;
    for (auto _ : state) {
        imageBlur(*src, dst, int(state.range(0)), true, true);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * src->width * src->height);
}
BENCHMARK(BM_BlurWrapped)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_BlurHalf4Clamped(benchmark::State& state) {
    TypedImage<FloatPixel4<half>> src, dst;
    src.allocate(1024, 512);
    // The values are whole numbers from 0 to 96, which half holds exactly. As 97 does not divide
    // 1024, neighbouring rows differ: pixel 1024, the start of the second row, gets 1024 % 97 =
    // 54.
    for (size_t i = 0; i < src.pixelCount(); ++i)
        src.pixels[i] = FloatPixel4<half>(half(float(i % 97)));
    for (auto _ : state) {
        imageBlur(src, dst, int(state.range(0)), false, false);
        benchmark::DoNotOptimize(dst.pixels);
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 512);
}
BENCHMARK(BM_BlurHalf4Clamped)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond);

// The lighting update's reduction of a probe to its 200 x 100 working map.
void BM_ResizeDown(benchmark::State& state) {
    lum::Reference<Image> src = probe();
    for (auto _ : state) {
        // resize returns a new image that the Reference releases at the end of each pass, so
        // allocation and release are part of the measured time.
        lum::Reference<Image> out(resize(*src, 200, 100));
        benchmark::DoNotOptimize(out.get());
    }
    // The rate is per destination pixel: 20,000 a pass, not the 524,288 of the source.
    state.SetItemsProcessed(state.iterations() * 200 * 100);
}
BENCHMARK(BM_ResizeDown)->Unit(benchmark::kMicrosecond);

void BM_ResizeUp(benchmark::State& state) {
    lum::Reference<Image> src = probe();
    for (auto _ : state) {
        lum::Reference<Image> out(resize(*src, 2048, 1024));
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * 2048 * 1024);
}
BENCHMARK(BM_ResizeUp)->Unit(benchmark::kMillisecond);

// remap: one map evaluation (coordToDir of the destination, dirToCoord of the
// source) and one bilinear sample per destination pixel.
template <class Dst> void remapBench(benchmark::State& state, Dst* dst, int w, int h) {
    LatLongMap src(1024, 512);
    src.image = probe();
    // The destination needs its pixels before remap runs; w and h have to agree with the size the
    // caller gave the map's constructor, as in 768 x 1024 for a cross of 256-pixel faces, three
    // wide and four high.
    dst->image = new TypedImage<FloatPixel3<float>>();
    dst->image->allocate(w, h);
    for (auto _ : state) {
        remap(src, *dst);
        benchmark::DoNotOptimize(dst->image->data());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    // The caller hands over a freshly allocated map, and this function frees it.
    delete dst;
}

void BM_RemapLatLongToCross(benchmark::State& state) {
    remapBench(state, new CrossMap(256, false), 768, 1024);
}
BENCHMARK(BM_RemapLatLongToCross)->Unit(benchmark::kMillisecond);

void BM_RemapLatLongToSphere(benchmark::State& state) {
    remapBench(state, new SphereMap(512), 512, 512);
}
BENCHMARK(BM_RemapLatLongToSphere)->Unit(benchmark::kMillisecond);

void BM_RemapCrossToLatLong(benchmark::State& state) {
    CrossMap src(256, false);
    src.image = new TypedImage<FloatPixel3<float>>();
    src.image->allocate(768, 1024);
    LatLongMap bigLL(1024, 512);
    bigLL.image = probe();
    // remap reads its first argument and writes its second. This untimed call fills the cross from
    // the panorama, so the loop below samples real content.
    remap(bigLL, src);
    src.image->setWrap(true, true);
    LatLongMap dst(200, 100);
    dst.image = new TypedImage<FloatPixel3<float>>();
    dst.image->allocate(200, 100);
    for (auto _ : state) {
        remap(src, dst);
        benchmark::DoNotOptimize(dst.image->data());
    }
    state.SetItemsProcessed(state.iterations() * 200 * 100);
}
BENCHMARK(BM_RemapCrossToLatLong)->Unit(benchmark::kMicrosecond);

} // namespace
