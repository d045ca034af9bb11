// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the lighting benchmarks share: the table the build generates, the
// city probe loaded once, and a guard that keeps the library's order-analysis
// lines out of the report.
#pragma once

#include "../tests/lighting/ExrProbe.h"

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

} // namespace benchprobe
