// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/ImageConvert.h>

#include <cstdint>
#include <cstring>

namespace lumImage {

namespace {

// v * 255 in double, truncated toward zero. Values outside the byte range
// saturate instead of wrapping (1.5 would otherwise store the low eight bits of
// 382, which is 126); NaN gives 0.
unsigned char floatToByte(float v) {
    const double scaled = double(v) * 255.0;
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 255.0)
        return 255;
    return static_cast<unsigned char>(scaled);
}

// Byte / 255 divided in double, so that 255 maps to exactly 1.0. The 256
// quotients are computed once; a table lookup gives the same floats as the
// division without its cost per channel.
struct ByteToFloatTable {
    float value[256];
    ByteToFloatTable() {
        for (int b = 0; b < 256; ++b)
            value[b] = float(double(b) / 255.0);
    }
};

float byteToFloat(unsigned char b) {
    static const ByteToFloatTable table;
    return table.value[b];
}

// True when a w x h window at (x, y) lies inside an image of size (outerW,
// outerH). Computed in 64 bits so that large offsets cannot wrap around, and
// negative offsets are refused since they would address memory before the
// first row.
bool windowFits(int x, int y, int w, int h, int outerW, int outerH) {
    if (x < 0 || y < 0 || w < 0 || h < 0)
        return false;
    return int64_t(w) + x <= outerW && int64_t(h) + y <= outerH;
}

// Both copies move raw bytes, so the two images must have the same pixel type
// and, since the window is not empty, both must have pixel arrays. An image
// fits into itself only whole and at (0, 0), where the copy would change
// nothing (and memcpy must not be handed one block as source and target).
bool copyable(const Image& src, const Image& dst) {
    if (&src == &dst)
        return false;
    if (src.pixelType != dst.pixelType || src.pixelSize() != dst.pixelSize())
        return false;
    return src.data() != nullptr && dst.data() != nullptr;
}

} // namespace

void imageConvert(const TypedImage<float>& src, TypedImage<unsigned char>& dst) {
    dst.allocate(src.width, src.height);
    if (!src.pixels)
        return;
    const size_t n = dst.pixelCount();
    for (size_t i = 0; i < n; ++i)
        dst.pixels[i] = floatToByte(src.pixels[i]);
}

void imageConvert(const TypedImage<Byte4>& src, TypedImage<FloatPixel3<float>>& dst) {
    dst.allocate(src.width, src.height);
    if (!src.pixels)
        return;
    const size_t n = dst.pixelCount();
    for (size_t i = 0; i < n; ++i) {
        const Byte4& p = src.pixels[i];
        dst.pixels[i] = FloatPixel3<float>(byteToFloat(p.r), byteToFloat(p.g), byteToFloat(p.b));
    }
}

void imageConvert(const TypedImage<Byte4>& src, TypedImage<FloatPixel4<float>>& dst) {
    dst.allocate(src.width, src.height);
    if (!src.pixels)
        return;
    const size_t n = dst.pixelCount();
    for (size_t i = 0; i < n; ++i) {
        const Byte4& p = src.pixels[i];
        dst.pixels[i] = FloatPixel4<float>(byteToFloat(p.r), byteToFloat(p.g), byteToFloat(p.b),
                                           byteToFloat(p.a));
    }
}

void imageConvert(const TypedImage<FloatPixel3<float>>& src, TypedImage<FloatPixel4<float>>& dst) {
    dst.allocate(src.width, src.height);
    if (!src.pixels)
        return;
    const size_t n = dst.pixelCount();
    for (size_t i = 0; i < n; ++i) {
        const FloatPixel3<float>& p = src.pixels[i];
        dst.pixels[i] = FloatPixel4<float>(p.r, p.g, p.b, 0.0f);
    }
}

bool convertToType(lum::Reference<Image>& image, PixelTypeId type) {
    Image* source = image.get();
    if (!source)
        return false;
    if (int64_t(source->width) * source->height == 0)
        return false;
    // A size set by hand on an image without pixels has nothing to convert.
    if (!source->data())
        return false;
    if (source->pixelType == type)
        return true;

    // The local reference owns the new image until it is handed over, so every
    // early return below destroys it.
    lum::Reference<Image> target(imageCreateByType(type));
    if (!target)
        return false;

    if (source->pixelType == kByte4 && type == kFloat3) {
        imageConvert(typed<Byte4>(*source), typed<FloatPixel3<float>>(*target));
    } else if (source->pixelType == kFloat && type == kUByte) {
        imageConvert(typed<float>(*source), typed<unsigned char>(*target));
    } else {
        return false;
    }
    image = target;
    return true;
}

namespace {

// Copies a w x h window byte-wise, row by row, from (sx, sy) of src to
// (dx, dy) of dst; both images share one pixel size.
void copyWindow(const Image& src, int sx, int sy, Image& dst, int dx, int dy, int w, int h) {
    const size_t pixelSize = src.pixelSize();
    const size_t rowBytes = size_t(w) * pixelSize;
    const unsigned char* from = static_cast<const unsigned char*>(src.data());
    unsigned char* to = static_cast<unsigned char*>(dst.data());
    for (int r = 0; r < h; ++r) {
        const size_t srcOffset = pixelSize * (size_t(src.width) * size_t(sy + r) + size_t(sx));
        const size_t dstOffset = pixelSize * (size_t(dst.width) * size_t(dy + r) + size_t(dx));
        std::memcpy(to + dstOffset, from + srcOffset, rowBytes);
    }
}

} // namespace

void imageCopyIn(const Image& src, Image& dst, int x, int y) {
    if (!windowFits(x, y, src.width, src.height, dst.width, dst.height))
        return;
    if (src.width == 0 || src.height == 0 || !copyable(src, dst))
        return;
    copyWindow(src, 0, 0, dst, x, y, src.width, src.height);
}

void imageCopyOut(const Image& src, Image& dst, int x, int y) {
    if (!windowFits(x, y, dst.width, dst.height, src.width, src.height))
        return;
    if (dst.width == 0 || dst.height == 0 || !copyable(src, dst))
        return;
    copyWindow(src, x, y, dst, 0, 0, dst.width, dst.height);
}

} // namespace lumImage
