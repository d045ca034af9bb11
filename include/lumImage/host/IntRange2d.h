// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Vector.h>

namespace lumUtil {

/// Integer rectangle covering columns x ... x + width - 1 and rows
/// y ... y + height - 1. Axis 0 is x, axis 1 is y.
struct IntRange2d {
    int x = 0, y = 0, width = 0, height = 0;

    IntRange2d() = default;
    IntRange2d(int ax, int ay, int w, int h) : x(ax), y(ay), width(w), height(h) {}

    int start(int axis) const { return axis == 0 ? x : y; }
    int size(int axis) const { return axis == 0 ? width : height; }

    /// True when v lies inside the range on that axis.
    bool contains(int axis, int v) const {
        return v >= start(axis) && v < start(axis) + size(axis);
    }
    /// The nearest coordinate of the range on that axis.
    int clamp(int axis, int v) const {
        const int lo = start(axis), hi = start(axis) + size(axis) - 1;
        return v < lo ? lo : (v > hi ? hi : v);
    }
    /// start + ((v - start) mod size), with a non-negative remainder.
    int wrap(int axis, int v) const {
        const int s = start(axis), n = size(axis);
        if (n <= 0)
            return s;
        int r = (v - s) % n;
        if (r < 0)
            r += n;
        return s + r;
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
