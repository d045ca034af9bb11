// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Frames.h>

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
    lumImage::Image& image = *probe.image;
    const lum::Reference<lumImage::EnvironmentMap> map = attachMap(image, probe.layout);
    if (!map)
        throw Failure("the probe cannot be turned: unsupported layout");
    const int width = probe.layout == Layout::kLatLong ? image.width : 4 * (image.width / 3);
    probe.image = lum::Reference<lumImage::Image>(lumImage::turnProbe(*map, turn, width));
    probe.layout = Layout::kLatLong;
}

void writeDescribedExr(OutputFile& out, const RgbImage& image, const ExrAttributes& attributes) {
    writeExr(out, image, false, attributes);
}

} // namespace lumImage::bake
