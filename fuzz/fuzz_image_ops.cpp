// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Drives the image operations that index pixel arrays from caller-supplied
// sizes and offsets: sub-image copies, flips, hole filling and the pixel-wise
// arithmetic, on small images of arbitrary shape. Besides the sanitizers'
// checks it asserts that hole filling never writes a known pixel and leaves an
// image without known pixels unchanged.
#include <lumImage/image/ImageArithmetic.h>
#include <lumImage/image/ImageConvert.h>
#include <lumImage/image/ImageFlip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace lumImage;

namespace {

// Turns the input bytes into small images and runs one of three groups of image operations on
// them. The first byte picks the group; the rest is consumed front to back through one shared
// cursor that supplies pixel types, sizes, contents and offsets, so the order of the reads decides
// what an input means. Only the interpolation check compares results; the other two groups just
// run the operations.
struct Input {
    const uint8_t* data;
    size_t size;
    // Exhausted input yields zeros without end, so a short input still completes its check.
    uint8_t byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    // 0 to 23, so empty images occur too.
    int small() { return byte() % 24; }
    // Read as signed, -128 to 127: byte 200 becomes -56, enough to place a copy wholly outside
    // either image.
    int offset() { return int(int8_t(byte())); }
    void fill(Image& img) {
        unsigned char* p = static_cast<unsigned char*>(img.data());
        const size_t n = size_t(img.width) * size_t(img.height) * img.pixelSize();
        for (size_t i = 0; i < n; ++i)
            p[i] = byte();
    }
};

void checkInterpolate(Input& in) {
    const int w = in.small(), h = in.small();
    TypedImage<unsigned char> mask, image;
    mask.allocate(w, h);
    image.allocate(w, h);
    in.fill(mask);
    in.fill(image);
    bool anyKnown = false;
    for (size_t i = 0; i < mask.pixelCount(); ++i) {
        // Only the lowest bit counts: byte 6 becomes 0 (unknown), 7 becomes 1 (known).
        mask.pixels[i] = mask.pixels[i] & 1;
        anyKnown = anyKnown || mask.pixels[i];
    }
    TypedImage<unsigned char> before;
    before.allocate(w, h);
    if (before.pixels)
        std::memcpy(before.pixels, image.pixels, image.pixelCount());
    imageInterpolate(mask, image);
    for (size_t i = 0; i < mask.pixelCount(); ++i)
        if (mask.pixels[i] && image.pixels[i] != before.pixels[i])
            std::abort();
    if (!anyKnown && before.pixels && std::memcmp(before.pixels, image.pixels, w * h) != 0)
        std::abort();
}

void checkCopies(Input& in) {
    const PixelTypeId types[] = {kUByte, kFloat3, kDouble3};
    const PixelTypeId srcType = types[in.byte() % 3];
    // A byte divisible by four draws a second type, which may equal the first again; other bytes
    // keep both images the same type.
    const PixelTypeId dstType = in.byte() % 4 == 0 ? types[in.byte() % 3] : srcType;
    lum::Reference<Image> src(imageCreateByType(srcType));
    lum::Reference<Image> dst(imageCreateByType(dstType));
    src->allocate(in.small(), in.small());
    dst->allocate(in.small(), in.small());
    in.fill(*src);
    in.fill(*dst);
    imageCopyIn(*src, *dst, in.offset(), in.offset());
    imageCopyOut(*src, *dst, in.offset(), in.offset());
    imageFlipVertical(*dst);
    imageFlipHorizontal(*dst);
}

void checkArithmetic(Input& in) {
    const PixelTypeId types[] = {kUByte, kHalf4, kFloat3, kFloat4, kByte4};
    const PixelTypeId type = types[in.byte() % 5];
    lum::Reference<Image> a(imageCreateByType(type));
    lum::Reference<Image> b(imageCreateByType(type));
    lum::Reference<Image> r(imageCreateByType(type));
    a->allocate(in.small(), in.small());
    b->allocate(in.small(), in.small());
    in.fill(*a);
    in.fill(*b);
    // a and b have independently drawn sizes and r is still unallocated here; the next two calls
    // write onto their own operands.
    imageDiv(*a, *b, *r);
    imageAdd(*a, *b, *b);
    imageMult(*a, *a, *a);
    imageAverage(*a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    switch (in.byte() % 3) {
    case 0:
        checkInterpolate(in);
        break;
    case 1:
        checkCopies(in);
        break;
    default:
        checkArithmetic(in);
        break;
    }
    return 0;
}
