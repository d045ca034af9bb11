// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Image-based lighting: diffuse irradiance, reflectance functions, the
// lighting object with its specular-map cache, and its persistence.
//
// Frames. IrradianceAlg accumulates each pixel at the direction its map's
// coordToDir gives, mirrored in its first two axes: (-x, -y, z). The
// irradiance matrices therefore take normals in that mirrored frame.
// Reflection and specular maps use the spherical-harmonic frame of the
// 200 x 100 working map (see <lumImage/sh/SHReflectance.h>): row i at polar
// angle i pi/100 from +z, column j at azimuth j pi/100.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/Linear.h>
#include <lumImage/image/PixelTypes.h>

namespace lumImage {

/// The normalisation constants of the nine real spherical harmonics of bands 0
/// to 2, in coefficient order (0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1),
/// (2,0), (2,1), (2,2); they scale 1, y, z, x, xy, yz, 3z^2 - 1, xz and
/// x^2 - y^2.
inline constexpr float kIrradianceBasis[9] = {0.282095f, 0.488603f, 0.488603f, 0.488603f, 1.092548f,
                                              1.092548f, 0.315392f, 1.092548f, 0.546274f};
/// 1 / pi, by which every pixel's radiance is scaled before it is projected.
inline constexpr float kIrradianceInvPi = 0.31830987f;

/// The constants of the irradiance matrices: the band-l coefficients convolved
/// with the clamped cosine, with the basis constants folded in. The matrices
/// use them widened to double. Per channel, with L0 ... L8 the coefficients,
/// the symmetric matrix is
///     c1 L8   c1 L4   c1 L7   c2 L3
///     c1 L4  -c1 L8   c1 L5   c2 L1
///     c1 L7   c1 L5   c3 L6   c2 L2
///     c2 L3   c2 L1   c2 L2   c4 L0 - c5 L6
inline constexpr float kIrradianceC1 = 0.429043f;
inline constexpr float kIrradianceC2 = 0.511664f; ///< see kIrradianceC1
inline constexpr float kIrradianceC3 = 0.743125f; ///< see kIrradianceC1
inline constexpr float kIrradianceC4 = 0.886227f; ///< see kIrradianceC1
inline constexpr float kIrradianceC5 = 0.247708f; ///< see kIrradianceC1

/// The nine coefficients per channel (red, green, blue; coefficient order
/// above) read back from the irradiance matrices of `irradiance`, which hold
/// them linearly: each is one matrix entry divided by its constant, in double
/// (L0 after L6, as (m33 + c5 L6) / c4). For matrices that IrradianceAlg
/// wrote these are its coefficients widened to double, up to the rounding of
/// the matrix products and of these quotients.
LUM_API void readIrradianceCoefficients(const Irradiance& irradiance, double out[3][9]);

/// The diffuse light the matrices of `irradiance` give for a unit normal `n`
/// in map directions (EnvironmentMap.h): the quadratic form at the mirrored
/// normal (-x, -y, z, 1), summed in double, negative values held at 0, each
/// channel rounded to float.
LUM_API FloatPixel3<float> evaluateIrradianceAt(const Irradiance& irradiance,
                                                const lumLinear::VectorFlt& n);

/// Projects an environment map's radiance / pi onto the nine real spherical
/// harmonics of bands 0 to 2 and turns the coefficients into three 4 x 4
/// irradiance matrices M (red, green, blue) with
///     diffuse light(n) = (x, y, z, 1) M (x, y, z, 1)^T
/// for a unit normal n = (x, y, z) in the mirrored frame described above.
/// Accepts maps whose image is kHalf4 or kFloat3; any other map contributes
/// nothing. Arithmetic is single precision, as the host's shaders expect.
class LUM_API IrradianceAlg {
public:
    /// All 27 coefficients zero.
    IrradianceAlg();
    IrradianceAlg(const IrradianceAlg&) = default;
    IrradianceAlg& operator=(const IrradianceAlg&) = default;
    ~IrradianceAlg() = default;

    /// Adds the map's contribution: every pixel at its centre, weighted by its
    /// solid angle, pixels outside the map's valid region skipped. Repeated
    /// calls add up.
    void accumulate(const EnvironmentMap& map);
    /// Copies the nine coefficients (bands 0 to 2, (l, m) order
    /// (0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2)).
    void getCoefficients(FloatPixel3<float>* const out) const;
    /// Overwrites all three matrices of `out`.
    void getIrradiance(Irradiance& out) const;

private:
    void getMatrices(lumLinear::ProjMatrix& red, lumLinear::ProjMatrix& green,
                     lumLinear::ProjMatrix& blue) const;

    FloatPixel3<float> coeffs_[9];
};

} // namespace lumImage
