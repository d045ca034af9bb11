// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the lighting benchmarks share: the table the build generates, the
// city probe loaded once, a guard that keeps the library's order-analysis
// lines out of the report, and the yardstick the lighting is measured
// against.
#pragma once

#include "../tests/lighting/ExrProbe.h"
#include "TunedConvolution.h"
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/Message.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <benchmark/benchmark.h>

#include <string>

namespace benchprobe {

inline std::string rotationTable() {
    return std::string(LUMIMAGE_BINARY_DIR) + "/share/lumImage/rotations.txt";
}

/// The probe, loaded once; held for the whole run.
inline lumImage::TypedImage<lumImage::FloatPixel3<float>>* probe() {
    static lum::Reference<lumImage::Image> image(lighttest::loadProbe("city"));
    return static_cast<lumImage::TypedImage<lumImage::FloatPixel3<float>>*>(image.get());
}

/// Points the lighting at the table; false (the benchmark skipped) without
/// the probe.
inline bool prepare(benchmark::State& state) {
    lumImage::ImageBasedLighting::setRotationMatrixFilename(
        lumOS::Filename(rotationTable().c_str()));
    if (!probe()) {
        state.SkipWithError("cannot read the probe city.exr");
        return false;
    }
    return true;
}

/// The library's message lines (five per BRDF from the order analysis) are
/// dropped while it lives.
struct QuietStdout {
    QuietStdout() {
        lumUtil::setMessageHandler([](const char*, void*) {}, nullptr);
    }
    ~QuietStdout() { lumUtil::setMessageHandler(nullptr, nullptr); }
};

/// The yardstick: the tuned float brute force of the probe's 200 x 100
/// working map with one Phong lobe of exponent N, on all cores.
template <int N> void runTunedBruteForce(benchmark::State& state) {
    using namespace lumImage;
    if (!prepare(state))
        return;
    lum::Reference<EnvironmentMap> probeMap(newEnvironmentMap(*probe()));
    lum::Reference<EnvironmentMap> working = makeWorkingMap(*probeMap);
    const benchutil::SoaSamples samples =
        benchutil::soaOf(typed<FloatPixel3<float>>(*working->image));
    TypedImage<FloatPixel3<float>> out;
    for (auto _ : state) {
        benchutil::tunedPhong<N>(samples, 200, 100, out);
        benchmark::DoNotOptimize(out.pixels);
    }
}

} // namespace benchprobe
