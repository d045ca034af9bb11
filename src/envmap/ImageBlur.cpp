// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The blur is a sum of four box filters of half-widths h1 <= h2 <= h3 <= h4,
// which approximates a bell curve: with d = 6 the weights are 1 3 4 4 4 3 1.
// Each pass carries running sums along its lines, so the work per pixel is the
// same for every diameter. The row pass walks each row; the column pass walks
// the rows of the intermediate image too, keeping one row of running sums
// (one per column) so that it reads memory in order. Both passes apply the
// additions and subtractions of every line in the same order as a
// column-by-column walk would, so the rounding is the same.
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/image/TypedImage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace lumImage {

namespace {

// Per-type arithmetic: the accumulator of the running sums, how a sample
// enters and leaves it, and how a sum becomes an output pixel.
template <class T> struct BlurTraits;

template <> struct BlurTraits<unsigned char> {
    using Acc = uint32_t;
    static Acc zero() { return 0u; }
    static void add(Acc& s, unsigned char v) { s += v; }
    static void sub(Acc& s, unsigned char v) { s -= v; }
    // The product formed in double and rounded to float once (a sum beyond
    // 2^24 is not rounded to float on its own first), then truncated.
    static unsigned char scale(Acc s, float recip) {
        return (unsigned char)(uint32_t)(int64_t) float(double(s) * double(recip));
    }
    static unsigned char wrapped(Acc s) { return (unsigned char)(uint32_t)(double(s) * 0.125); }
};

template <> struct BlurTraits<Byte4> {
    using Acc = Int4;
    static Acc zero() { return Int4(0u, 0u, 0u, 0u); }
    static void add(Acc& s, const Byte4& v) {
        for (int c = 0; c < 4; ++c)
            s[c] += v[c];
    }
    static void sub(Acc& s, const Byte4& v) {
        for (int c = 0; c < 4; ++c)
            s[c] -= v[c];
    }
    static unsigned char narrow(unsigned v) { return v >= 256u ? 255 : (unsigned char)v; }
    static Byte4 scale(const Acc& s, float recip) {
        Byte4 out;
        for (int c = 0; c < 4; ++c)
            out[c] = narrow(Int4::truncLow32(double(s[c]) * double(recip)));
        return out;
    }
    static Byte4 wrapped(const Acc& s) {
        Byte4 out;
        for (int c = 0; c < 4; ++c)
            out[c] = narrow(Int4::truncLow32(double(s[c]) * 0.125));
        return out;
    }
};

// Half pixels are summed in float and rounded to half only at the output: a
// running sum kept in half would become infinite once it passed 65504 (a
// constant 1000 under a diameter of 64 already does) and would carry the
// rounding of every add-then-subtract along the rest of the line.
template <> struct BlurTraits<FloatPixel4<half>> {
    using Acc = FloatPixel4<float>;
    static Acc zero() { return Acc(0.0f, 0.0f, 0.0f, 0.0f); }
    static void add(Acc& s, const FloatPixel4<half>& v) {
        for (int c = 0; c < 4; ++c)
            s[c] += float(v[c]);
    }
    static void sub(Acc& s, const FloatPixel4<half>& v) {
        for (int c = 0; c < 4; ++c)
            s[c] -= float(v[c]);
    }
    static FloatPixel4<half> scale(const Acc& s, float recip) {
        FloatPixel4<half> out;
        for (int c = 0; c < 4; ++c)
            out[c] = half(s[c] * recip);
        return out;
    }
    static FloatPixel4<half> wrapped(const Acc& s) { return scale(s, 0.125f); }
};

template <> struct BlurTraits<float> {
    using Acc = float;
    static Acc zero() { return 0.0f; }
    static void add(Acc& s, float v) { s += v; }
    static void sub(Acc& s, float v) { s -= v; }
    static float scale(Acc s, float recip) { return s * recip; }
    static float wrapped(Acc s) { return s * 0.125f; }
};

template <> struct BlurTraits<FloatPixel3<float>> {
    using Acc = FloatPixel3<float>;
    static Acc zero() { return Acc(0.0f, 0.0f, 0.0f); }
    static void add(Acc& s, const Acc& v) { s += v; }
    static void sub(Acc& s, const Acc& v) { s -= v; }
    static Acc scale(const Acc& s, float recip) {
        return Acc(s.r * recip, s.g * recip, s.b * recip);
    }
    static Acc wrapped(const Acc& s) { return scale(s, 0.125f); }
};

// The pixel types the blur handles, as one list.
using BlurTypes = PixelTypes<unsigned char, Byte4, FloatPixel4<half>, float, FloatPixel3<float>>;

struct BlurParams {
    ptrdiff_t h[4]; // h1 ... h4
    ptrdiff_t s0;   // where the running sums start, before the line
};

BlurParams blurParams(int diameter) {
    // Negative diameters act as 0: from -3 on they would give negative
    // half-widths, which the boxes cannot have.
    const int d = diameter < 0 ? 0 : diameter;
    const float r = float(double(float(d)) * 0.5 + 0.5);
    const double rd = r;
    BlurParams p;
    // r * 65/256, r * 122/256, r * 176/256 rounded half up (64-bit, so that
    // huge diameters cannot overflow), and the integer part of r.
    p.h[0] = ptrdiff_t(int64_t(rd * 65.0 + 128.0) >> 8);
    p.h[1] = ptrdiff_t(int64_t(rd * 122.0 + 128.0) >> 8);
    p.h[2] = ptrdiff_t(int64_t(rd * 176.0 + 128.0) >> 8);
    p.h[3] = ptrdiff_t(int64_t(rd));
    p.s0 = ptrdiff_t(int64_t(rd + 1.5));
    return p;
}

// 1/m rounded to float, recomputed only when m changes.
class Reciprocal {
public:
    float of(int m) {
        if (m != last_) {
            last_ = m;
            recip_ = float(1.0 / double(m));
        }
        return recip_;
    }

private:
    int last_ = 0;
    float recip_ = 0.0f;
};

// Index i taken around a line of n samples.
inline ptrdiff_t wrapIndex(ptrdiff_t i, ptrdiff_t n) {
    if (i >= 0 && i < n)
        return i;
    const ptrdiff_t r = i % n;
    return r < 0 ? r + n : r;
}

// The clamped line procedure, written once over an operations object that
// holds either one running sum (row pass) or a row of them (column pass):
//   add(j), sub(j): sample j enters or leaves the sum;
//   store(x, recip): output x from the sum;
//   interior(x, recip): the four adds, the store and the four subtractions
//   of a step whose boxes all lie inside the line.
// Steps before x = -h4 touch no sample, so the walk starts there at the
// latest and skips the steps that add nothing; the result is that of a walk
// from -s0 through every step.
template <class Ops> void clampedLine(Ops& ops, ptrdiff_t n, const BlurParams& p, Reciprocal& rc) {
    const ptrdiff_t h4 = p.h[3];
    int c = 0;
    for (ptrdiff_t x = std::max(-p.s0, -h4); x < n; ++x) {
        if (x < 0) {
            // Before the line only additions can happen; with half-widths far
            // beyond the line most such steps add nothing, so jump to the next
            // step that does.
            bool active = false;
            ptrdiff_t next = 0;
            for (int k = 0; k < 4; ++k) {
                const ptrdiff_t j = x + p.h[k];
                if (j >= 0 && j <= n - 1)
                    active = true;
                else if (j < 0)
                    next = std::min(next, -p.h[k]);
            }
            if (!active) {
                x = next - 1;
                continue;
            }
        }
        if (x - h4 >= 0 && x + h4 <= n - 1) {
            ops.interior(x, rc.of(c + 4));
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t j = x + p.h[k];
            if (j >= 0 && j <= n - 1) {
                ops.add(j);
                ++c;
            }
        }
        if (x >= 0 && x <= n - 1)
            ops.store(x, rc.of(c));
        for (int k = 0; k < 4; ++k) {
            const ptrdiff_t j = x - p.h[k];
            if (j >= 0 && j <= n - 1) {
                ops.sub(j);
                --c;
            }
        }
    }
}

// One running sum along a contiguous row.
template <class T> struct RowOps {
    using Tr = BlurTraits<T>;
    const T* in;
    T* out;
    const ptrdiff_t* h;
    typename Tr::Acc s;

    void add(ptrdiff_t j) { Tr::add(s, in[j]); }
    void sub(ptrdiff_t j) { Tr::sub(s, in[j]); }
    void store(ptrdiff_t x, float recip) { out[x] = Tr::scale(s, recip); }
    void interior(ptrdiff_t x, float recip) {
        Tr::add(s, in[x + h[0]]);
        Tr::add(s, in[x + h[1]]);
        Tr::add(s, in[x + h[2]]);
        Tr::add(s, in[x + h[3]]);
        out[x] = Tr::scale(s, recip);
        Tr::sub(s, in[x - h[3]]);
        Tr::sub(s, in[x - h[2]]);
        Tr::sub(s, in[x - h[1]]);
        Tr::sub(s, in[x - h[0]]);
    }
};

// One running sum per column, stepping down the rows of the image.
template <class T> struct ColumnOps {
    using Tr = BlurTraits<T>;
    using Acc = typename Tr::Acc;
    const T* in;
    T* out;
    ptrdiff_t width;
    const ptrdiff_t* h;
    Acc* s;

    const T* row(ptrdiff_t j) const { return in + j * width; }
    void add(ptrdiff_t j) {
        const T* r = row(j);
        for (ptrdiff_t c = 0; c < width; ++c)
            Tr::add(s[c], r[c]);
    }
    void sub(ptrdiff_t j) {
        const T* r = row(j);
        for (ptrdiff_t c = 0; c < width; ++c)
            Tr::sub(s[c], r[c]);
    }
    void store(ptrdiff_t x, float recip) {
        T* o = out + x * width;
        for (ptrdiff_t c = 0; c < width; ++c)
            o[c] = Tr::scale(s[c], recip);
    }
    void interior(ptrdiff_t x, float recip) {
        const T *a1 = row(x + h[0]), *a2 = row(x + h[1]), *a3 = row(x + h[2]), *a4 = row(x + h[3]);
        const T *b4 = row(x - h[3]), *b3 = row(x - h[2]), *b2 = row(x - h[1]), *b1 = row(x - h[0]);
        T* o = out + x * width;
        for (ptrdiff_t c = 0; c < width; ++c) {
            Acc& acc = s[c];
            Tr::add(acc, a1[c]);
            Tr::add(acc, a2[c]);
            Tr::add(acc, a3[c]);
            Tr::add(acc, a4[c]);
            o[c] = Tr::scale(acc, recip);
            Tr::sub(acc, b4[c]);
            Tr::sub(acc, b3[c]);
            Tr::sub(acc, b2[c]);
            Tr::sub(acc, b1[c]);
        }
    }
};

// The eight taps of the wrapped filter, in the order they are summed.
void wrappedTaps(const BlurParams& p, ptrdiff_t taps[8]) {
    for (int k = 0; k < 4; ++k) {
        taps[k] = p.h[k];
        taps[7 - k] = -p.h[k];
    }
}

template <class T> void wrappedRow(const T* in, T* out, ptrdiff_t n, const ptrdiff_t taps[8]) {
    using Tr = BlurTraits<T>;
    for (ptrdiff_t x = 0; x < n; ++x) {
        typename Tr::Acc s = Tr::zero();
        for (int k = 0; k < 8; ++k)
            Tr::add(s, in[wrapIndex(x + taps[k], n)]);
        out[x] = Tr::wrapped(s);
    }
}

template <class T>
void wrappedColumns(const T* in, T* out, ptrdiff_t width, ptrdiff_t height,
                    const ptrdiff_t taps[8]) {
    using Tr = BlurTraits<T>;
    for (ptrdiff_t y = 0; y < height; ++y) {
        const T* rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = in + wrapIndex(y + taps[k], height) * width;
        T* o = out + y * width;
        for (ptrdiff_t c = 0; c < width; ++c) {
            typename Tr::Acc s = Tr::zero();
            for (int k = 0; k < 8; ++k)
                Tr::add(s, rows[k][c]);
            o[c] = Tr::wrapped(s);
        }
    }
}

template <class T>
void blurTyped(const TypedImage<T>& src, TypedImage<T>& dst, int diameter, bool wrapU, bool wrapV) {
    using Tr = BlurTraits<T>;
    const ptrdiff_t w = src.width, h = src.height;
    if (w <= 0 || h <= 0 || !src.pixels || !dst.pixels)
        return;
    const BlurParams p = blurParams(diameter);
    ptrdiff_t taps[8];
    wrappedTaps(p, taps);
    Reciprocal rc;

    // Row pass into the intermediate image.
    std::unique_ptr<T[]> tmp(new T[size_t(w) * size_t(h)]);
    for (ptrdiff_t y = 0; y < h; ++y) {
        const T* in = src.pixels + y * w;
        T* out = tmp.get() + y * w;
        if (wrapU) {
            wrappedRow(in, out, w, taps);
        } else {
            RowOps<T> ops{in, out, p.h, Tr::zero()};
            clampedLine(ops, w, p, rc);
        }
    }

    // Column pass from the intermediate image into dst (which may be src:
    // src is no longer read).
    if (wrapV) {
        wrappedColumns(tmp.get(), dst.pixels, w, h, taps);
    } else {
        std::unique_ptr<typename Tr::Acc[]> sums(new typename Tr::Acc[size_t(w)]);
        for (ptrdiff_t c = 0; c < w; ++c)
            sums[c] = Tr::zero();
        ColumnOps<T> ops{tmp.get(), dst.pixels, w, p.h, sums.get()};
        clampedLine(ops, h, p, rc);
    }
}

} // namespace

void imageBlur(const Image& src, Image& dst, int diameter, bool wrapU, bool wrapV) {
    if (src.pixelType != dst.pixelType)
        return;
    dst.allocate(src.width, src.height);
    dispatchPixelType<BlurTypes>(src.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        blurTyped(typed<T>(src), typed<T>(dst), diameter, wrapU, wrapV);
    });
}

int suggestFilterDiamater(const Image& image, int width, int height) {
    if (width > image.width || height > image.height)
        return 0;
    // A target with no pixels needs no pre-filter (and would give an
    // infinite ratio).
    if (width < 1 || height < 1)
        return 0;
    const float rx = float(double(float(image.width)) / double(float(width)));
    const float ry = float(double(float(image.height)) / double(float(height)));
    const float m = rx > ry ? rx : ry;
    return int(double(m) + 1.0);
}

int reductionBlurDiameter(int sourceWidth, int targetWidth) {
    if (sourceWidth < 1 || targetWidth < 1)
        return 0;
    // The scale is rounded to float before the comparison and the division, so
    // that a reduction from 600 to 200 (scale just above 1/3) gives 3, not 4.
    const float scale = float(double(float(targetWidth)) / double(float(sourceWidth)));
    if (!(scale < 0.5f))
        return 0;
    return int(1.0 / double(scale) + 1.0);
}

} // namespace lumImage
