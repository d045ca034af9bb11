// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Vector.h>

#include <cstdint>

namespace lumUtil {

/// Integer rectangle covering columns x ... x + width - 1 and rows
/// y ... y + height - 1. Axis 0 is x, axis 1 is y.
struct IntRange2d {
    int x = 0, y = 0, width = 0, height = 0;

    IntRange2d() = default;
    IntRange2d(int ax, int ay, int w, int h) : x(ax), y(ay), width(w), height(h) {}

    int start(int axis) const { return axis == 0 ? x : y; }
    int size(int axis) const { return axis == 0 ? width : height; }

    // The arithmetic below is 64-bit: start + size, and v - start, may lie
    // outside the int range for ranges near its ends.

    /// True when v lies inside the range on that axis.
    bool contains(int axis, int v) const {
        return v >= start(axis) && int64_t(v) < int64_t(start(axis)) + size(axis);
    }
    /// The nearest coordinate of the range on that axis; the start for an
    /// empty range.
    int clamp(int axis, int v) const {
        const int64_t lo = start(axis), hi = lo + size(axis) - 1;
        if (v < lo || hi < lo)
            return int(lo);
        return v > hi ? int(hi) : v;
    }
    /// start + ((v - start) mod size), with a non-negative remainder; the start
    /// for an empty range.
    int wrap(int axis, int v) const {
        const int64_t s = start(axis), n = size(axis);
        if (n <= 0)
            return int(s);
        int64_t r = (int64_t(v) - s) % n;
        if (r < 0)
            r += n;
        return int(s + r);
    }
};

/// Texture-coordinate transform: (u, v) -> (u * scaleU + translateU,
/// v * scaleV + translateV). The identity is (1, 1, 0, 0) with identity 1.
struct Transform2d {
    float scaleU = 1.0f, scaleV = 1.0f, translateU = 0.0f, translateV = 0.0f;
    int identity = 1;
};

/// Moves the rectangles into place without overlap and returns their bounds.
/// See Packer.h for what the flag selects.
LUM_API IntRange2d pack(lum::vector<IntRange2d>& rects, bool flag);

} // namespace lumUtil
