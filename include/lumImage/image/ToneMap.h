// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Tone mapping of high-dynamic-range colours by exposure, display gamma and
// saturation. The host fills a ToneControls, derives the working factors once
// with ToneMap::calculate and then maps single pixels. Channel arithmetic is
// single precision; pow runs in double and is rounded to float.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/image/PixelTypes.h>

namespace lumImage {

/// The three controls of a tone map.
struct ToneControls {
    /// Display gamma: colours are raised to 1 / gamma.
    float gamma = 1.0f;
    /// Exposure in stops: colours are scaled by 2^exposure.
    float exposure = 0.0f;
    /// Exponent applied to each channel's ratio to the luminance: 1 keeps the
    /// colour, 0 turns it grey, above 1 makes it more saturated.
    float saturation = 1.0f;
};

/// The working factors of a tone map. A default-constructed map has an
/// exposure scale of 0 and so maps every pixel to black until calculate() has
/// been called.
struct LUM_API ToneMap {
    /// 1 / gamma.
    float invGamma;
    /// 2^exposure.
    float exposureScale;
    /// The saturation exponent.
    float saturation;

    /// invGamma 1, exposureScale 0, saturation 1.
    ToneMap();
    /// Copies all three factors.
    ToneMap& operator=(const ToneMap&) = default;
    ToneMap(const ToneMap&) = default;

    /// Derives the factors from the controls: invGamma = (float)(1.0 / gamma),
    /// exposureScale = (float)pow(2.0, exposure), saturation copied. No checks:
    /// a gamma of 0 gives an infinite invGamma.
    void calculate(const ToneControls& controls);

    /// Maps a pixel in place: exposure, clamp of negative channels to 0 (NaN
    /// stays NaN), gamma, then, when the luminance
    /// Y = 0.2125 r + 0.7154 g + 0.0721 b exceeds lumLinear::epsilonTolFlt,
    /// c = Y * (c / Y)^saturation per channel. The saturation step does not
    /// renormalise, so the luminance is kept only for a saturation of 1.
    void apply(FloatPixel3<float>& pixel) const;
    /// As for three channels, with the fourth channel exposed, clamped,
    /// gamma-corrected and saturation-adjusted like the others; the luminance
    /// comes from channels 0 to 2.
    void apply(FloatPixel4<float>& pixel) const;
    /// Does nothing: images are tone mapped pixel by pixel by the caller.
    void apply(Image& image) const;
};

} // namespace lumImage
