// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The turn of a light probe before it is baked: which axis of the probe is
// up, then a turn about the up axis. Directions are map directions
// (EnvironmentMap.h, +Z up).
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Linear.h>

namespace lumImage {

/// How a probe is turned: first the up axis, then the turn about +Z. The
/// arithmetic is in double from the float components, each result rounded to
/// float.
struct LUM_API ProbeTurn {
    /// The probe's up axis: false for +Z (no turn), true for +Y, which a
    /// quarter turn about +X takes to +Z (and +Z to -Y).
    bool upIsY = false;
    /// Then a turn about +Z by this many degrees, counter-clockwise seen from
    /// above (the right-hand rule): +X goes toward +Y, and the picture of a
    /// latitude-longitude panorama moves to the left.
    double degrees = 0.0;

    /// True when the turn leaves every direction as it is.
    bool identity() const { return !upIsY && degrees == 0.0; }
    /// The turned direction of a map direction.
    lumLinear::VectorFlt apply(const lumLinear::VectorFlt& d) const;
    /// The map direction that apply() takes to d (up to rounding).
    lumLinear::VectorFlt invert(const lumLinear::VectorFlt& d) const;
    /// The rotation apply() makes, in double: turned = m * d (m[row][column]).
    /// Its inverse is its transpose.
    void matrix(double m[3][3]) const;
};

/// A new width x width/2 latitude-longitude kFloat3 image (count 0, wrap u
/// set; width held at 2 or more) of `map` turned by `turn`: each pixel, at its
/// centre (pixelCentre), shows the light of `map` in the direction
/// turn.invert() gives. A latitude-longitude map is read with the pixel-centre
/// bilinear lookup (sampleLatLong, LatLongLookup.h), any other layout by the
/// pixel whose area holds the point dirToCoord gives. Null when `map` has no
/// kFloat3 image with pixels.
LUM_API Image* turnProbe(const EnvironmentMap& map, const ProbeTurn& turn, int width);

} // namespace lumImage
