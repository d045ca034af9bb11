// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/ToneMap.h>

#include <lumImage/host/Linear.h>

#include <cmath>

namespace lumImage {

namespace {

// Shared by the three- and four-channel forms: `channels` counts the channels
// that are mapped; the luminance always comes from the first three.
template <class Pixel> void applyToneMap(const ToneMap& map, Pixel& p, int channels) {
    for (int c = 0; c < channels; ++c) {
        float v = p[c] * map.exposureScale;
        // Clamped before the gamma step so that pow never sees a negative base;
        // the comparison is false for NaN, which stays NaN.
        if (v < 0.0f)
            v = 0.0f;
        p[c] = float(std::pow(double(v), double(map.invGamma)));
    }
    const float y = float(double(0.2125f) * p[0] + double(0.7154f) * p[1] + double(0.0721f) * p[2]);
    // A black (or nearly black) pixel has no hue to adjust.
    if (!(y > lumLinear::epsilonTolFlt))
        return;
    const float k = float(1.0 / double(y));
    for (int c = 0; c < channels; ++c) {
        float v = p[c] * k;
        v = float(std::pow(double(v), double(map.saturation)));
        p[c] = v * y;
    }
}

} // namespace

ToneMap::ToneMap() : invGamma(1.0f), exposureScale(0.0f), saturation(1.0f) {}

void ToneMap::calculate(const ToneControls& controls) {
    invGamma = float(1.0 / double(controls.gamma));
    exposureScale = float(std::pow(2.0, double(controls.exposure)));
    saturation = controls.saturation;
}

void ToneMap::apply(FloatPixel3<float>& pixel) const {
    applyToneMap(*this, pixel, 3);
}

void ToneMap::apply(FloatPixel4<float>& pixel) const {
    applyToneMap(*this, pixel, 4);
}

void ToneMap::apply(Image&) const {}

} // namespace lumImage
