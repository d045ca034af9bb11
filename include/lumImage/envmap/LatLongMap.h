// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

/// Latitude-longitude panorama: longitude (2u - 1) pi along the rows, latitude
/// (2v - 1) pi / 2 across them (v = 0 the -Z pole, v = 1 the +Z pole). The
/// centre shows (0, -1, 0); u = 0.25 shows +X and u = 0.75 shows -X on the
/// equator; the outer columns meet at +Y. Every point is valid.
class LUM_API LatLongMap : public EnvironmentMap {
public:
    /// A map meant for a width x height image (sizes are not checked).
    LatLongMap(int width, int height);
    LatLongMap(const LatLongMap& other);

    /// Always true.
    bool isValidCoord(float u, float v) const override;
    /// Always returns true.
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                    bool wantSolidAngle) const override;
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir) const override;
    /// A z outside [-1, 1] (a direction longer than unit length) is clamped to
    /// the nearer pole.
    void dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const override;

    /// Solid angle of a pixel on the equator: (2 pi / width)(pi / height).
    float omegaFactor;

private:
    void computeOmegaFactor(int width, int height);
};

} // namespace lumImage
