// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace lumUtil {

namespace detail {
/// Bytes for count elements. A block of 4 GiB or more is refused with the
/// out-of-memory exception, so an oversized request fails instead of handing
/// back a block shorter than its element count.
inline size_t checkedBytes(uint64_t count, uint64_t elementSize) {
    const uint64_t limit = 0xFFFFFFFFull;
    if (elementSize != 0 && count > limit / elementSize)
        throw std::bad_alloc();
    return size_t(count * elementSize);
}

/// The product of the dimensions, saturated at 2^32: four dimensions of 65536
/// would otherwise wrap to 0 in 64 bits and pass for an empty array. Any
/// saturated count is far past the byte limit of checkedBytes.
template <int N> uint64_t elementCount(const unsigned (&d)[N]) {
    const uint64_t saturated = uint64_t(1) << 32;
    uint64_t total = 1;
    for (int i = 0; i < N; ++i) {
        if (d[i] == 0)
            return 0;
        total *= d[i];
        if (total > saturated)
            total = saturated;
    }
    return total;
}
} // namespace detail

/// A view into an ArrayN: an element pointer and the strides of the remaining
/// levels. The last subscript yields the element.
template <int N, class T> struct ArrayView {
    T* ptr;
    const uint32_t* strides;
    ArrayView<N - 1, T> operator[](size_t i) const {
        return ArrayView<N - 1, T>{ptr + i * strides[0], strides + 1};
    }
};
template <class T> struct ArrayView<1, T> {
    T* ptr;
    const uint32_t* strides;
    T& operator[](size_t i) const { return ptr[i]; }
};

/// N-dimensional dense row-major array that owns its elements. Elements are
/// not initialised, except std::complex ones, which start at zero. Never copied.
template <int N, class T> class ArrayN {
public:
    explicit ArrayN(const unsigned (&d)[N]) {
        for (int i = 0; i < N; ++i)
            dims[i] = d[i];
        const uint64_t total = detail::elementCount(d);
        strides[N - 1] = 1;
        for (int i = N - 2; i >= 0; --i)
            strides[i] = strides[i + 1] * dims[i + 1];
        const size_t bytes = detail::checkedBytes(total, sizeof(T));
        void* raw = ::operator new(bytes);
        data = static_cast<T*>(raw);
        size = uint32_t(total);
        if (std::is_same<T, std::complex<double>>::value || !std::is_trivial<T>::value) {
            for (uint64_t i = 0; i < total; ++i)
                new (data + i) T();
        }
    }
    ArrayN(const ArrayN&) = delete;
    ArrayN& operator=(const ArrayN&) = delete;
    ~ArrayN() {
        ::operator delete(data);
        data = nullptr;
    }

    ArrayView<N - 1, T> operator[](size_t i) const {
        return ArrayView<N - 1, T>{data + i * strides[0], strides + 1};
    }

    uint32_t size;
    uint32_t dims[N];
    uint32_t strides[N];
    T* data;
};

} // namespace lumUtil
