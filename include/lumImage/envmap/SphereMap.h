// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

/// The whole sphere in the disc inscribed in a square image, equal-angle
/// projection centred on (0, -1, 0): the distance from the image centre is
/// proportional to the angle from -Y, the rim circle shows +Y, and the corners
/// outside the disc show nothing. Growing u turns toward +X, growing v toward
/// +Z.
class LUM_API SphereMap : public EnvironmentMap {
public:
    /// The same as SphereMap(size, size).
    explicit SphereMap(int size);
    /// A map meant for a width x height image (sizes are not checked).
    SphereMap(int width, int height);
    SphereMap(const SphereMap& other);

    bool isValidCoord(float u, float v) const override;
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                    bool wantSolidAngle) const override;
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir) const override;
    /// +Y, shown by the whole rim, maps to the rim point (1, 0.5); a direction
    /// longer than unit length is treated as if its angle from -Y were clamped
    /// to [0, pi].
    void dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const override;

    /// Solid angle of a pixel at the image centre: (2 pi / width)(2 pi / height).
    float omegaFactor;

private:
    void computeOmegaFactor(int width, int height);
};

} // namespace lumImage
