// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Drives the environment-map code with arbitrary sizes, coordinates and
// directions (NaN, infinities and huge values included), the blur with any
// diameter, and the rectangle packer with arbitrary rectangles. Besides the
// sanitizers' checks it asserts that packed rectangles never overlap.
#include <lumImage/envmap/BilinearSampler.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/Packer.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace lumImage;

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    float real() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | byte();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    int small() { return byte() % 20; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const PixelTypeId types[] = {kUByte, kByte4, kHalf4, kFloat, kFloat3, kFloat4};
    const PixelTypeId type = types[in.byte() % 6];
    const int w = in.small() + 1, h = in.small() + 1;
    lum::Reference<Image> img(imageCreateByType(type));
    img->allocate(w, h);
    auto* px = static_cast<uint8_t*>(img->data());
    for (size_t i = 0; i < size_t(w) * h * img->pixelSize(); ++i)
        px[i] = in.byte();
    img->setWrap(in.byte() & 1, in.byte() & 1);

    // Blur with any diameter, in place and into a second image.
    int diameter = int(in.byte()) - 8;
    if (in.byte() == 255)
        diameter = 1 << 30;
    lum::Reference<Image> out(imageCreateByType(type));
    imageBlur(*img, *out, diameter, in.byte() & 1, in.byte() & 1);
    imageBlur(*img, *img, diameter, in.byte() & 1, in.byte() & 1);

    // Resize to any small size, and remap between the layouts.
    lum::Reference<Image> resized(resize(*img, in.small() - 2, in.small() - 2));
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img));
    EnvironmentMap* layouts[] = {new SphereMap(8), new LatLongMap(16, 8),
                                 new CrossMap(4, in.byte() & 1)};
    for (EnvironmentMap* l : layouts) {
        lum::Reference<EnvironmentMap> dst(l);
        if (map && type != kUByte) {
            dst->image = imageCreateByType(type);
            dst->image->allocate(in.small() + 1, in.small() + 1);
            remap(*map, *dst);
        }
        for (int k = 0; k < 8; ++k) {
            lumLinear::VectorFlt dir(in.real(), in.real(), in.real());
            float u, v, sa;
            dst->dirToCoord(dir, u, v);
            dst->coordToDir(in.real(), in.real(), dir, sa, true);
            dst->isValidCoord(in.real(), in.real());
        }
    }
    // Cut faces out of the image as if it were a cross of either layout, into
    // a second image and into the image itself.
    {
        CrossMap cross(4, in.byte() & 1);
        int face;
        float s, t, u, v;
        cross.crossToCube(in.real(), in.real(), face, s, t);
        cross.cubeToCross(in.real(), in.real(), int(in.byte() % 8) - 1, u, v);
        lum::Reference<Image> faceImage(imageCreateByType(type));
        cross.copyFace(*img, *faceImage, int(in.byte() % 8) - 1);
        lum::Reference<Image> self(img->clone());
        cross.copyFace(*self, *self, int(in.byte() % 8) - 1);
    }
    if (type == kFloat) {
        BilinearSampler<float> sampler(typed<float>(*img));
        float s;
        sampler.sample(in.real(), in.real(), s);
    }

    // Pack a handful of rectangles.
    lum::vector<lumUtil::IntRange2d> rects;
    const int n = in.small();
    for (int i = 0; i < n; ++i)
        rects.emplace_back(0, 0, int(in.byte()) - 16, int(in.byte()) - 16);
    const lumUtil::IntRange2d bounds = lumUtil::pack(rects, in.byte() & 1);
    for (size_t i = 0; i < rects.size(); ++i) {
        const auto& a = rects[i];
        if (a.width <= 0 || a.height <= 0)
            continue;
        if (a.x < 0 || a.y < 0 || a.x + a.width > bounds.width || a.y + a.height > bounds.height)
            std::abort();
        for (size_t j = 0; j < i; ++j) {
            const auto& b = rects[j];
            if (b.width > 0 && b.height > 0 && a.x < b.x + b.width && b.x < a.x + a.width &&
                a.y < b.y + b.height && b.y < a.y + a.height)
                std::abort();
        }
    }
    return 0;
}
