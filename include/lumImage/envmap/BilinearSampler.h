// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The bilinear sampler shared by resize and remap. Pixel (i, j) of the source
// counts as lying at its outer corner (i / W, j / H), not at its centre, so
// sampling the centre of a pixel of an image of the same width blends it with
// its right-hand neighbour about equally. The neighbour one past the last
// column or row comes from Image::frame, which wraps or clamps it according to
// the image's wrap flags. The sampler knows nothing of map layouts.
#pragma once

#include <lumImage/host/Linear.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// The result type of a sample: the pixel itself, except Int4 for Byte4
/// images (narrowed by the caller).
template <class T> struct SampleOf { using type = T; };
template <> struct SampleOf<Byte4> { using type = Int4; };

namespace detail {

/// Per-type bilinear blend of the four corners: P(x1, iy) and P(ix, iy) form
/// row 0, P(x1, y1) and P(ix, y1) row 1.
template <class T> struct Bilerp;

template <> struct Bilerp<float> {
    // The four products rounded to float; the row sums and their weighting in
    // double.
    static void blend(const float& p00, const float& p10, const float& p01, const float& p11,
                      float ax, float ay, float& out) {
        const double nax = 1.0 - double(ax), nay = 1.0 - double(ay);
        const float a = float(double(p10) * ax), b = float(double(p00) * nax);
        const float c = float(double(p11) * ax), d = float(double(p01) * nax);
        out = float((double(a) + double(b)) * nay + (double(c) + double(d)) * double(ay));
    }
};

template <class P> struct BilerpFloatChannels {
    // Single precision throughout, the weights 1 - ax and 1 - ay rounded to
    // float first.
    static void blend(const P& p00, const P& p10, const P& p01, const P& p11, float ax, float ay,
                      P& out) {
        const float nax = 1.0f - ax, nay = 1.0f - ay;
        constexpr int n = int(sizeof(P) / sizeof(float));
        for (int c = 0; c < n; ++c) {
            const float r0 = p10[c] * ax + p00[c] * nax;
            const float r1 = p11[c] * ax + p01[c] * nax;
            out[c] = r0 * nay + r1 * ay;
        }
    }
};
template <> struct Bilerp<FloatPixel3<float>> : BilerpFloatChannels<FloatPixel3<float>> {};
template <> struct Bilerp<FloatPixel4<float>> : BilerpFloatChannels<FloatPixel4<float>> {};

template <> struct Bilerp<FloatPixel4<half>> {
    // Half precision: corners scaled in place by half weights, rows added and
    // scaled through float with a half result at each step.
    static void blend(FloatPixel4<half> p00, FloatPixel4<half> p10, FloatPixel4<half> p01,
                      FloatPixel4<half> p11, float ax, float ay, FloatPixel4<half>& out) {
        const half hax(ax), hnax(1.0f - ax);
        for (int c = 0; c < 4; ++c) {
            p10[c] *= hax;
            p00[c] *= hnax;
            p11[c] *= hax;
            p01[c] *= hnax;
        }
        FloatPixel4<half> r0 = p10 + p00, r1 = p11 + p01;
        const float nay = 1.0f - ay;
        for (int c = 0; c < 4; ++c) {
            r0[c] = r0[c] * nay;
            r1[c] = r1[c] * ay;
        }
        out = r0 + r1;
    }
};

template <> struct Bilerp<Byte4> {
    // Integer: every weighted channel truncated toward zero.
    static void blend(const Byte4& p00, const Byte4& p10, const Byte4& p01, const Byte4& p11,
                      float ax, float ay, Int4& out) {
        const float nax = 1.0f - ax, nay = 1.0f - ay;
        auto wide = [](const Byte4& b) { return Int4(b.r, b.g, b.b, b.a); };
        Int4 a = wide(p10), b = wide(p00), c = wide(p11), d = wide(p01);
        a *= ax;
        b *= nax;
        c *= ax;
        d *= nax;
        Int4 r0, r1;
        for (int k = 0; k < 4; ++k) {
            r0[k] = a[k] + b[k];
            r1[k] = c[k] + d[k];
        }
        r0 *= nay;
        r1 *= ay;
        for (int k = 0; k < 4; ++k)
            out[k] = r0[k] + r1[k];
    }
};

} // namespace detail

/// Bilinear sampling of a TypedImage<T> at normalised coordinates in [0, 1].
/// Supported T: Byte4, FloatPixel4<half>, float, FloatPixel3<float>,
/// FloatPixel4<float>. The source must have at least one pixel.
template <class T> class BilinearSampler {
public:
    using Result = typename SampleOf<T>::type;

    explicit BilinearSampler(const TypedImage<T>& source) : src_(&source) {}

    /// Samples at (u, v). Coordinates outside [0, 1] (or NaN) are held at the
    /// nearest edge of the image rather than read outside it.
    void sample(float u, float v, Result& out) const {
        const TypedImage<T>& img = *src_;
        // The factor keeps u = 1 and v = 1 inside the last column and row.
        const double k = 1.0 - double(lumLinear::epsilonTolFlt);
        const float fx = float(double(float(double(u) * k)) * double(img.width));
        const float fy = float(double(float(double(v) * k)) * double(img.height));
        int ix, iy;
        float ax, ay;
        locate(fx, img.width, ix, ax);
        locate(fy, img.height, iy, ay);
        int x1 = ix + 1, y1 = iy + 1;
        img.frame(x1, y1);
        detail::Bilerp<T>::blend(img(ix, iy), img(x1, iy), img(ix, y1), img(x1, y1), ax, ay, out);
    }

private:
    // Truncates f toward zero into an index of 0 ... n - 1 with its fraction.
    // A negative f is held at index 0 with no fraction: truncation alone would
    // keep f in (-1, 0) at index 0 with a negative fraction, extrapolating
    // with weights outside [0, 1] (which wrap around in the Byte4 integers).
    static void locate(float f, int n, int& i, float& a) {
        if (f >= 0.0f && f < float(n)) {
            i = int(f);
            a = float(double(f) - double(i));
        } else {
            i = f >= float(n) ? n - 1 : 0;
            a = 0.0f;
        }
    }

    const TypedImage<T>* src_;
};

} // namespace lumImage
