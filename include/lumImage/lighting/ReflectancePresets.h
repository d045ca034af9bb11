// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Ready-made reflectance functions for hosts and tools: rotationally symmetric
// lobes about the reflection direction, under the usual assumption of
// prefiltered maps that the normal, the view and the reflection direction
// coincide. Each lobe integrates to 1 over the sphere, so a specular map is a
// weighted mean of the probe's light.
//
// Keys (distinct per preset and parameter; hosts keep their own keys below
// 0x40000000):
//   LambertReflectance          0x40000000
//   PhongReflectance(n)         0x41000000 + n,            n = 0 ... 0xFFFFFF
//   GgxReflectance(roughness)   0x42000000 + roughness * 10000, roughness in
//                               steps of 0.0001 from 0.0001 to 1
#pragma once

#include <lumImage/Export.h>
#include <lumImage/lighting/ReflectanceFunction.h>

#include <mutex>

namespace lumImage {

/// Key of LambertReflectance and the bases of the parametrised preset keys.
constexpr int kLambertKey = 0x40000000;
constexpr int kPhongKeyBase = 0x41000000;
constexpr int kGgxKeyBase = 0x42000000;

/// A lobe f(cos angle) about the reflection direction. sampleBrdf fills every
/// sample [a][b][j] with f(cos(a pi/100)) (the lighting-side polar angle is
/// measured from the reflection direction; the outgoing angle and the azimuth
/// difference play no part), and reports as reference norm the sum of squares
/// of the lobe's BRDF coefficients to full order (bands 0 ... 20 on both
/// sides), so that the order analysis reports the share the used bands hold.
///
/// The norm takes a full-order projection, most of the cost of a call. The
/// presets below fix their lobe at construction, so each preset object works
/// it out on its first call and reuses it (safe with concurrent calls on one
/// object; copies take a worked-out norm along). A class derived from a preset
/// that overrides lobe() must keep its lobe fixed for the same reason; a class
/// derived from LobeReflectance directly gets the norm worked out on every
/// call unless it passes fixedLobe = true.
class LUM_API LobeReflectance : public ReflectanceFunction {
public:
    /// The lobe at the cosine of the angle between the lighting direction and
    /// the reflection direction, 0 for cosines at or below 0.
    virtual double lobe(double cosAngle) const = 0;

    /// Whether the reflectance is its lobe alone: sampleBrdf writes lobe() at
    /// the lighting-side angles and nothing else. The exact quadrature
    /// (Quadrature::kExact) then projects lobe() itself, in one dimension,
    /// instead of sampling the table. True here and for the presets; a
    /// derived class whose sampleBrdf writes other samples returns false.
    virtual bool samplesAreLobe() const { return true; }

    bool sampleBrdf(lumUtil::ArrayN<3, FloatPixel3<double>>& brdfSamples,
                    FloatPixel3<double>& referenceNorm) const override;

protected:
    LobeReflectance() = default;
    /// fixedLobe: lobe() gives the same values for the whole life of the
    /// object (and of its copies), so the reference norm is worked out once.
    explicit LobeReflectance(bool fixedLobe) : fixedLobe_(fixedLobe) {}

private:
    // The reference norm once worked out, behind a lock so that concurrent
    // first calls on one object compute it once and all read the same bits.
    struct NormCache {
        NormCache() = default;
        NormCache(const NormCache& o) {
            std::lock_guard<std::mutex> lock(o.mutex);
            filled = o.filled;
            norm = o.norm;
        }
        NormCache& operator=(const NormCache& o) {
            if (this != &o) {
                std::scoped_lock lock(mutex, o.mutex);
                filled = o.filled;
                norm = o.norm;
            }
            return *this;
        }
        mutable std::mutex mutex;
        bool filled = false;
        FloatPixel3<double> norm{0.0, 0.0, 0.0};
    };

    bool fixedLobe_ = false;
    mutable NormCache normCache_;
};

/// The reference norm a ReflectanceFunction reports for a filled sample
/// table: the sum of squares of its BRDF coefficients to full order (bands
/// 0 ... 20 on the lighting and the outgoing side, computeBrdfCoeffs), the
/// total the order analysis measures the share of the used bands against.
/// The presets report this norm; a host's reflectance can report it too.
LUM_API FloatPixel3<double>
brdfReferenceNorm(const lumUtil::ArrayN<3, FloatPixel3<double>>& brdfSamples);

/// Lambert: cos / pi over the hemisphere (the same lobe as Phong with n = 1).
class LUM_API LambertReflectance : public LobeReflectance {
public:
    LambertReflectance();
    double lobe(double cosAngle) const override;
};

/// Normalised Phong: (n + 1) / (2 pi) cos^n over the hemisphere.
class LUM_API PhongReflectance : public LobeReflectance {
public:
    /// Exponents outside 0 ... 0xFFFFFF are clamped into that range.
    explicit PhongReflectance(int exponent);
    int exponent() const { return exponent_; }
    double lobe(double cosAngle) const override;

private:
    int exponent_;
};

/// GGX (Trowbridge-Reitz) with alpha = roughness^2, as a prefiltered map sees
/// it with normal = view: the light from angle theta off the reflection
/// direction weighs D(cos(theta / 2)) cos(theta) / 4, normalised to integrate
/// to 1.
class LUM_API GgxReflectance : public LobeReflectance {
public:
    /// The roughness is clamped to [0.0001, 1] and rounded to steps of 0.0001;
    /// roughness() returns the value used.
    explicit GgxReflectance(double roughness);
    double roughness() const { return roughness_; }
    double lobe(double cosAngle) const override;

private:
    double roughness_;
    double alpha2_;
    double scale_;
};

} // namespace lumImage
