// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A data-parallel loop on the process-wide pool, for the library's own
// stages. The range is cut into one contiguous block per part, so every
// element is computed by the same code whichever part takes it, and results
// do not depend on the thread count.
#pragma once

#include <lumImage/host/ThreadPool.h>

#include <atomic>
#include <type_traits>

namespace lumUtil {

/// Start of block `part` of `parts` over `count` elements: the first
/// count mod parts blocks get one element more.
inline int blockStart(int part, int parts, int count) {
    const int r = count / parts;
    const int e = count % parts;
    return part < e ? (r + 1) * part : r * part + e;
}

/// Calls f(begin, end) for contiguous blocks covering [0, count), one block
/// per part of the pool (empty blocks are skipped), and returns when all have
/// returned. With one thread, f(0, count) runs on the caller's thread.
template <class F> void parallelFor(int count, F&& f) {
    if (count <= 0)
        return;
    struct Alg : ThreadedAlg {
        std::remove_reference_t<F>* f;
        int count;
        void execute(int i, int n) override {
            const int begin = blockStart(i, n, count);
            const int end = blockStart(i + 1, n, count);
            if (begin < end)
                (*f)(begin, end);
        }
    } alg;
    alg.f = &f;
    alg.count = count;
    ThreadPool::get().run(alg);
}

/// Calls body(i) for every i in [0, count) on the pool, the indices handed
/// out one at a time (for uneven items: rows of a picture, bands of a file),
/// and returns when all are done. Each call writes only what belongs to its
/// own index, so results do not depend on the thread count.
template <class F> void forEachIndex(int count, F&& body) {
    struct Items : ThreadedAlg {
        Items(int n, F& f) : count(n), body(f) {}
        void execute(int, int) override {
            for (int i; (i = next.fetch_add(1)) < count;)
                body(i);
        }
        int count;
        F& body;
        std::atomic<int> next{0};
    } alg(count, body);
    ThreadPool::get().run(alg);
}

} // namespace lumUtil
