// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/host/ArrayN.h>
#include <lumImage/image/FixedOrderSphericalHarmonics.h>

#include <new>

namespace lumImage {

/// A coefficient vector whose order is chosen at run time: (order + 1)^2
/// coefficients on the heap, coefficient (l, m) at coeffIndex(l, m). The
/// coefficients start uninitialised. One owner, never copied.
template <class T> class SphericalHarmonics {
public:
    /// Storage for (order + 1)^2 coefficients, left uninitialised. A byte
    /// count of 4 GiB or more fails with the out-of-memory exception.
    explicit SphericalHarmonics(int n)
        : order(n), numCoeffs((n + 1) * (n + 1)),
          coeffs(static_cast<T*>(
              ::operator new(lumUtil::detail::checkedBytes(uint64_t(numCoeffs), sizeof(T))))) {}
    ~SphericalHarmonics() {
        ::operator delete(coeffs);
        coeffs = nullptr;
    }
    SphericalHarmonics(const SphericalHarmonics&) = delete;
    SphericalHarmonics& operator=(const SphericalHarmonics&) = delete;

    /// Coefficient at position k, 0 <= k < numCoeffs; no range check.
    T& operator[](int k) { return coeffs[k]; }
    const T& operator[](int k) const { return coeffs[k]; }

    /// Coefficient (l, m); no range check.
    T& coeff(int l, int m) { return coeffs[coeffIndex(l, m)]; }
    const T& coeff(int l, int m) const { return coeffs[coeffIndex(l, m)]; }

    int order;
    int numCoeffs;
    T* coeffs;
};

} // namespace lumImage
