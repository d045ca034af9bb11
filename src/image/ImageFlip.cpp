// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/ImageFlip.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace lumImage {

namespace {

// Horizontal flips move whole pixels of these types; kDouble3 and reflection
// map images are left as they are.
using HorizontalFlipTypes = PixelTypes<unsigned char, Byte4, unsigned int, Int4, FloatPixel4<half>,
                                       float, FloatPixel3<float>, FloatPixel4<float>>;

bool sameSize(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height;
}

template <class Pick>
void combineBytes(const TypedImage<unsigned char>& a, const TypedImage<unsigned char>& b,
                  TypedImage<unsigned char>& result, Pick pick) {
    if (!sameSize(a, b))
        return;
    result.allocate(a.width, a.height);
    if (!a.pixels || !b.pixels || !result.pixels)
        return;
    // Each pixel is read before it is written, so result may be a or b.
    const size_t n = result.pixelCount();
    for (size_t i = 0; i < n; ++i)
        result.pixels[i] = pick(a.pixels[i], b.pixels[i]);
}

// Hole filling rounds with 0.4999 rather than 0.5 so that half-way values go
// down; the constant is the float 0.4999 added in double.
const double kHoleRounding = double(0.4999f);

// Value at p + k between known values a at p and b at p + g: the slope is
// taken in single precision, the point on the line is rounded to float once.
unsigned char interpolated(int a, int b, int g, int k) {
    const float slope = float(float(b - a) / float(g));
    const float v = float(double(k) * double(slope) + double(a));
    return static_cast<unsigned char>(std::floor(double(v) + kHoleRounding));
}

// The mean of a value this pass already gave a pixel and a new one.
unsigned char averaged(int u, int w) {
    const float v = float(float(u + w) * 0.5f);
    return static_cast<unsigned char>(std::floor(double(v) + kHoleRounding));
}

// One interpolation pass. Pixels whose known-set value is non-zero are read,
// never written; every pixel the pass writes is marked in `marks`. Rows are
// filled first; columns then fill again, averaging with the row value wherever
// the row step already reached the pixel.
void interpolationPass(const TypedImage<unsigned char>& known, TypedImage<unsigned char>& image,
                       TypedImage<unsigned char>& marks) {
    const int w = image.width;
    const int h = image.height;
    const unsigned char* K = known.pixels;
    unsigned char* I = image.pixels;
    unsigned char* T = marks.pixels;
    auto at = [w](int x, int y) { return size_t(y) * size_t(w) + size_t(x); };

    for (int y = 0; y < h; ++y) {
        int first = 0;
        while (first < w && K[at(first, y)] == 0)
            ++first;
        if (first == w)
            continue;
        for (int x = 0; x < first; ++x) {
            I[at(x, y)] = I[at(first, y)];
            T[at(x, y)] = 1;
        }
        int prev = first;
        for (int x = first + 1; x < w; ++x) {
            if (K[at(x, y)] == 0)
                continue;
            const int g = x - prev;
            if (g > 1) {
                const int a = I[at(prev, y)];
                const int b = I[at(x, y)];
                for (int k = 1; k < g; ++k) {
                    I[at(prev + k, y)] = interpolated(a, b, g, k);
                    T[at(prev + k, y)] = 1;
                }
            }
            prev = x;
        }
        for (int x = prev + 1; x < w; ++x) {
            I[at(x, y)] = I[at(prev, y)];
            T[at(x, y)] = 1;
        }
    }

    // A column value goes in as is where the row step left the pixel alone,
    // and is averaged with the row value where it did not.
    auto put = [&](size_t i, int value) {
        if (T[i]) {
            I[i] = averaged(I[i], value);
        } else {
            I[i] = static_cast<unsigned char>(value);
            T[i] = 1;
        }
    };
    for (int x = 0; x < w; ++x) {
        int first = 0;
        while (first < h && K[at(x, first)] == 0)
            ++first;
        if (first == h)
            continue;
        const int firstValue = I[at(x, first)];
        for (int y = 0; y < first; ++y)
            put(at(x, y), firstValue);
        int prev = first;
        for (int y = first + 1; y < h; ++y) {
            if (K[at(x, y)] == 0)
                continue;
            const int g = y - prev;
            if (g > 1) {
                const int a = I[at(x, prev)];
                const int b = I[at(x, y)];
                for (int k = 1; k < g; ++k)
                    put(at(x, prev + k), interpolated(a, b, g, k));
            }
            prev = y;
        }
        const int lastValue = I[at(x, prev)];
        for (int y = prev + 1; y < h; ++y)
            put(at(x, y), lastValue);
    }
}

} // namespace

void imageFlipVertical(Image& image) {
    if (image.height < 2 || image.width < 1 || !image.data())
        return;
    const size_t rowBytes = size_t(image.width) * image.pixelSize();
    unsigned char* rows = static_cast<unsigned char*>(image.data());
    std::vector<unsigned char> scratch(rowBytes);
    for (int i = 0; i < image.height / 2; ++i) {
        unsigned char* top = rows + size_t(i) * rowBytes;
        unsigned char* bottom = rows + size_t(image.height - 1 - i) * rowBytes;
        std::memcpy(scratch.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, scratch.data(), rowBytes);
    }
}

void imageFlipHorizontal(Image& image) {
    if (image.width < 2 || image.height < 1 || !image.data())
        return;
    dispatchPixelType<HorizontalFlipTypes>(image.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        TypedImage<T>& img = typed<T>(image);
        const int w = img.width;
        std::vector<T> scratch(static_cast<size_t>(w));
        for (int y = 0; y < img.height; ++y) {
            T* row = img.pixels + size_t(y) * size_t(w);
            std::memcpy(static_cast<void*>(scratch.data()), row, size_t(w) * sizeof(T));
            for (int x = 0; x < w; ++x)
                row[x] = scratch[size_t(w - 1 - x)];
        }
    });
}

void imageMin(const TypedImage<unsigned char>& a, const TypedImage<unsigned char>& b,
              TypedImage<unsigned char>& result) {
    combineBytes(a, b, result, [](unsigned char p, unsigned char q) { return p < q ? p : q; });
}

void imageMax(const TypedImage<unsigned char>& a, const TypedImage<unsigned char>& b,
              TypedImage<unsigned char>& result) {
    combineBytes(a, b, result, [](unsigned char p, unsigned char q) { return p > q ? p : q; });
}

void imageInterpolate(const TypedImage<unsigned char>& mask, TypedImage<unsigned char>& image) {
    if (!sameSize(mask, image) || !mask.pixels || !image.pixels || mask.pixelCount() == 0)
        return;
    // An image that is its own mask (zero marking the holes) would see the
    // pixels that the row step fills turn into known ones for the column step:
    // the passes read a copy of the mask instead.
    TypedImage<unsigned char> maskCopy;
    const TypedImage<unsigned char>* known = &mask;
    if (mask.pixels == image.pixels) {
        maskCopy.allocate(mask.width, mask.height);
        std::memcpy(maskCopy.pixels, mask.pixels, mask.pixelCount());
        known = &maskCopy;
    }
    TypedImage<unsigned char> firstMarks;
    TypedImage<unsigned char> secondMarks;
    firstMarks.allocate(image.width, image.height);
    secondMarks.allocate(image.width, image.height);
    std::memset(firstMarks.pixels, 0, firstMarks.pixelCount());
    std::memset(secondMarks.pixels, 0, secondMarks.pixelCount());

    interpolationPass(*known, image, firstMarks);
    // Everything known or reached by the first sweep is known to the second,
    // which fills the pixels whose row and column both held no known pixel.
    imageMax(*known, firstMarks, firstMarks);
    interpolationPass(firstMarks, image, secondMarks);
}

} // namespace lumImage
