// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The spherical-harmonic context: the sampled basis tables and a rotation
// table, both immutable once built, handed by const reference to every inner
// loop (projections, reflection maps, specular maps, dumps).
//
// Lifetime. The basis tables are built on the first call of shBasisTables()
// (any thread; concurrent first calls wait for the one that builds them) and
// are never freed. The process's rotation table is published by
// initializeReflectance only once it is completely read, and a context holds
// its own reference to it: finalizeReflectance drops the process's reference,
// and the block is freed when the last context that uses it is gone.
//
// Grids and bases are described once in <lumImage/sh/SHReflectance.h>.
#pragma once

#include <lumImage/Export.h>

#include <complex>
#include <memory>

namespace lumImage {

/// The sampled tables of the real and complex bases, bands 0 to 20, on the
/// polar samples theta_k = k pi/100 (k = 0 ... 99) and the azimuth samples
/// phi_j = j pi/100 (j = 0 ... 199).
struct LUM_API SHBasisTables {
    double cosTheta[100];
    double sinTheta[100];
    double cosPhi[200];
    double sinPhi[200];
    /// [j][m + 20] = (cos m phi_j, sin m phi_j), m = -20 ... 20.
    std::complex<double> azimuth[200][41];
    /// [l][m][k] = orthonormal associated Legendre value P(l, m) at theta_k
    /// (Condon-Shortley phase), 0 for m > l.
    double legendre[21][21][100];

    /// P(l, |m|, k), negated for odd m < 0.
    double legendreComplex(int l, int m, int k) const {
        const double v = legendre[l][m < 0 ? -m : m][k];
        return (m < 0 && (m & 1)) ? -v : v;
    }
    /// P(l, |m|, k), times 1.4142136 (a rounded sqrt 2) when m != 0.
    double legendreReal(int l, int m, int k) const {
        const double v = legendre[l][m < 0 ? -m : m][k];
        return m != 0 ? v * 1.4142136 : v;
    }
    /// legendreReal at the fractional polar position t, linear between
    /// samples; a fraction below 0.0001 reads the sample itself.
    double legendreAt(int l, int m, double t) const;
    /// cos m phi (m >= 0) or sin |m| phi (m < 0) at the fractional azimuth
    /// position s, interpolated like legendreAt.
    double azimuthAt(int m, double s) const;
    /// The real basis function Y(l, m) at polar position t and azimuth
    /// position s: legendreAt(l, m, t) * azimuthAt(m, s).
    double evaluateRealSH(int l, int m, double t, double s) const {
        return legendreAt(l, m, t) * azimuthAt(m, s);
    }
};

/// The process's basis tables, built on the first call (thread-safe).
LUM_API const SHBasisTables& shBasisTables();

/// The basis tables and one rotation table. Cheap to copy (the rotation
/// table is shared, never copied).
class LUM_API SHContext {
public:
    /// Doubles in a rotation-table block: 21 bands x 41 x 41 orders x 100
    /// polar samples.
    static constexpr long kRotationTableSize = 21L * 41 * 41 * 100;

    /// The basis tables with the process's rotation table, or with none
    /// while no table is loaded.
    static SHContext current();

    /// The basis tables with `rotationTable`, a block of kRotationTableSize
    /// doubles laid out as the library's loader lays it out (or null).
    explicit SHContext(std::shared_ptr<const double[]> rotationTable);

    const SHBasisTables& basis() const { return *basis_; }
    /// Whether a rotation table is present.
    bool hasRotationTable() const { return rotation_ != nullptr; }
    /// The rotation-table block, null when none is present.
    const double* rotationData() const { return rotation_.get(); }
    /// The column q = 0 of the rotation table gathered per polar sample:
    /// entry [k * 441 + coeffIndex(l, m)] is rotationCoeff(l, m, 0, k). Null
    /// when no table is present. The zonal coefficients of a reflection map
    /// read only this column, 350 KB instead of 28 MB scattered.
    const double* zonalRotationData() const { return zonal_.get(); }
    /// Entry (l, m, q, k) of the rotation table: the band-l matrix of polar
    /// sample k coupling real index m to index q; 0.0 for l >= 21. A table
    /// must be present for l < 21.
    double rotationCoeff(int l, int m, int q, int k) const;

private:
    SHContext(std::shared_ptr<const double[]> rotationTable,
              std::shared_ptr<const double[]> zonalColumn);

    const SHBasisTables* basis_;
    std::shared_ptr<const double[]> rotation_;
    std::shared_ptr<const double[]> zonal_;
};

} // namespace lumImage
