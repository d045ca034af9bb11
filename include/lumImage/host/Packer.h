// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rectangle packer behind atlases.
//
// lumUtil::pack(rects, powerOfTwo) (declared in IntRange2d.h) moves every
// rectangle of the vector into place, writing its x and y and keeping its width
// and height, so that no two rectangles overlap and all lie inside the
// returned bounds, which start at (0, 0). The vector's order is kept.
//
// It is a MaxRects packer: the free space is kept as a list of maximal free
// rectangles; rectangles are placed tallest first, each at the free position
// that keeps its bottom edge lowest (then leftmost). Several strip widths
// around the square root of the total area are tried and the most compact
// result is kept, so the bounds come close to the total area of the
// rectangles (typically 85 to 95 % filled).
//
// The flag selects power-of-two bounds: when true, the returned width and
// height are each rounded up to a power of two and the strip widths tried are
// powers of two, choosing the layout with the smallest power-of-two area;
// when false, the bounds are the tight bounding box of the placed rectangles.
//
// Rectangles with a width or height of 0 or less take no room; they are
// placed at (0, 0).
#pragma once

#include <lumImage/host/IntRange2d.h>
