// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Frames.h>

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/file/Failure.h>

namespace lumImage::bake {

EngineFrame parseFrame(const std::string& text) {
    if (const std::optional<EngineFrame> frame = lumImage::engineFrameFromKey(text))
        return *frame;
    throw Failure("unknown frame '" + text + "' (expected lumimage, threejs, gltf or filament)");
}

void turnLightingProbe(LightingProbe& probe, const ProbeTurn& turn) {
    if (turn.identity())
        return;
    // The turn reads a panorama: a cross is resampled into one by area, and
    // one wider than kLightingPanoramaWidth is reduced by area first, so that
    // the turned copy costs at most 25 MB beside the probe.
    lum::Reference<lumImage::Image> panorama = latLongImageOf(probe);
    if (panorama->width > kLightingPanoramaWidth)
        panorama = lumImage::areaResizeLatLong(static_cast<const RgbImage&>(*panorama),
                                               kLightingPanoramaWidth, kLightingPanoramaWidth / 2);
    const lum::Reference<lumImage::EnvironmentMap> map = attachMap(*panorama, Layout::kLatLong);
    if (!map)
        throw Failure("the probe cannot be turned: unsupported layout");
    probe.image = lum::Reference<lumImage::Image>(lumImage::turnProbe(*map, turn, panorama->width));
    probe.layout = Layout::kLatLong;
}

void writeDescribedExr(OutputFile& out, const RgbImage& image, const ExrAttributes& attributes) {
    writeExr(out, image, false, attributes);
}

} // namespace lumImage::bake
