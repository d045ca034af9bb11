// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/ToneMap.h>

#include <lumImage/host/Linear.h>

#include <cmath>

namespace lumImage {

namespace {

// Shared by the three- and four-channel forms: every channel of c is mapped;
// the luminance always comes from the first three. Channels are held in a
// local array so that they can be walked without indexing across the members
// of a pixel.
template <int N> void mapChannels(const ToneMap& map, float (&c)[N]) {
    for (float& v : c) {
        v *= map.exposureScale;
        // Clamped before the gamma step so that pow never sees a negative base;
        // the comparison is false for NaN, which stays NaN.
        if (v < 0.0f)
            v = 0.0f;
        v = float(std::pow(double(v), double(map.invGamma)));
    }
    const float y = float(double(0.2125f) * c[0] + double(0.7154f) * c[1] + double(0.0721f) * c[2]);
    // A black (or nearly black) pixel has no hue to adjust.
    if (!(y > lumLinear::epsilonTolFlt))
        return;
    const float k = float(1.0 / double(y));
    for (float& v : c) {
        v *= k;
        v = float(std::pow(double(v), double(map.saturation)));
        v *= y;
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
    float c[3] = {pixel.r, pixel.g, pixel.b};
    mapChannels(*this, c);
    pixel = FloatPixel3<float>(c[0], c[1], c[2]);
}

void ToneMap::apply(FloatPixel4<float>& pixel) const {
    float c[4] = {pixel.r, pixel.g, pixel.b, pixel.a};
    mapChannels(*this, c);
    pixel = FloatPixel4<float>(c[0], c[1], c[2], c[3]);
}

void ToneMap::apply(Image&) const {}

} // namespace lumImage
