// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/sh/RotationTable.h>
#include <lumImage/sh/SHBasis.h>

#include "host/Checkpoint.h"
#include "host/Message.h"
#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <lumImage/host/File.h>
#include <lumImage/host/ThreadPool.h>

#include <fast_float/fast_float.h>

#include <algorithm>
#include <atomic>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace lumImage {
namespace sh {

namespace {

// The separators of formatted input: space, \t, \n, \v, \f, \r.
struct SpaceTable {
    bool space[256] = {};
    SpaceTable() {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            space[c] = true;
    }
};
const SpaceTable spaceTable;

inline bool isSpace(char c) {
    return spaceTable.space[static_cast<unsigned char>(c)];
}

inline const char* skipSpace(const char* p, const char* end) {
    while (p < end && isSpace(*p))
        ++p;
    return p;
}

inline const char* tokenEnd(const char* p, const char* end) {
    while (p < end && !isSpace(*p))
        ++p;
    return p;
}

// Formatted input of a double also reads hexadecimal floats ("0x1.8p-2"),
// which fast_float does not. They are rare in a table, so each goes through
// strtod on a copy of its token, in the C locale whatever the host set.
inline bool isHexNumber(const char* p, const char* end) {
    if (p < end && *p == '-')
        ++p;
    return end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

fast_float::from_chars_result parseHexNumber(const char* p, const char* end, double& value) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string token(p, tokenEnd(p, end));
    char* stop = nullptr;
    errno = 0;
    value = strtod_l(token.c_str(), &stop, cLocale);
    fast_float::from_chars_result res;
    res.ptr = p + (stop - token.c_str());
    res.ec = stop == token.c_str() ? std::errc::invalid_argument
             : errno == ERANGE     ? std::errc::result_out_of_range
                                   : std::errc();
    return res;
}

std::string describeToken(const char* first, const char* last, const char* base) {
    const size_t shown = size_t(last - first) > 32 ? 32 : size_t(last - first);
    std::string text;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(first[i]);
        text += std::isprint(c) ? char(c) : '?';
    }
    return "'" + text + (shown < size_t(last - first) ? "...'" : "'") + " at byte " +
           std::to_string(first - base);
}

} // namespace

// The text is cut into chunks at whitespace, so that no token straddles two.
// A first parallel pass counts the tokens of every chunk; from the counts each
// chunk knows the index of its first token, and so the role of every token:
// token g belongs to band l, block k, and is a header (position 0 or 1 of the
// block) or the value at (m1, m2). The parse then runs band pair by band pair
// (progress l/20 before each even band), each pair on the pool, every chunk
// parsing the tokens of the pair it holds. Chunks write disjoint table
// entries; the first error in file order wins, as in a front-to-back read.
namespace {

constexpr long kBlocks = long(kBands) * kThetaSamples;
constexpr long kTableTokens = 2 * kBlocks + kRotationTableValues;

// Index of the first token of band l; bandStart(21) is the token count.
long bandStart(int l) {
    long total = 0;
    for (int b = 0; b < l; ++b)
        total += long(kThetaSamples) * (2 + (2 * b + 1) * (2 * b + 1));
    return total;
}

// Number of value tokens among the first `tokens` tokens of a table.
long valuesBefore(long tokens) {
    long values = 0;
    for (int l = 0; l < kBands; ++l) {
        const long per = 2 + (2 * l + 1) * (2 * l + 1);
        const long inBand = std::min(tokens - bandStart(l), per * kThetaSamples);
        if (inBand <= 0)
            break;
        values += (inBand / per) * (per - 2) + std::max(0L, inBand % per - 2);
    }
    return values;
}

struct Chunk {
    const char* begin;
    const char* end;
    long firstToken = 0;
    long tokens = 0;
    long errorToken = -1; // first bad token of the chunk, or -1
    std::string error;
};

long countTokens(const char* p, const char* end) {
    long count = 0;
    bool inToken = false;
    for (; p < end; ++p) {
        const bool space = isSpace(*p);
        count += !space && !inToken;
        inToken = !space;
    }
    return count;
}

// Parses the tokens [from, to) of the table that lie in the chunk.
void parseChunk(Chunk& chunk, long from, long to, double* table, const char* base) {
    const long first = std::max(from, chunk.firstToken);
    const long last = std::min(to, chunk.firstToken + chunk.tokens);
    if (first >= last)
        return;
    const char* pos = chunk.begin;
    const char* const end = chunk.end;
    // Skip the tokens of the chunk before `first`.
    for (long g = chunk.firstToken; g < first; ++g) {
        pos = skipSpace(pos, end);
        pos = tokenEnd(pos, end);
    }
    // Role of token `first`.
    int l = 0;
    while (l + 1 < kBands && bandStart(l + 1) <= first)
        ++l;
    int n = 2 * l + 1;
    long per = 2 + long(n) * n;
    long r = first - bandStart(l);
    int k = int(r / per);
    int j = int(r % per); // 0, 1: header; 2 + (m1 + l) n + (m2 + l): value
    int m1 = j >= 2 ? (j - 2) / n - l : -l;
    int m2 = j >= 2 ? (j - 2) % n - l : -l;
    auto fail = [&](long g, const std::string& why) {
        chunk.errorToken = g;
        chunk.error = why;
    };
    for (long g = first; g < last; ++g) {
        pos = skipSpace(pos, end);
        const char* tokenBegin = pos;
        if (j < 2) {
            // The band, then the polar sample: read with a range check, so
            // that no integer too large to hold wraps to the one expected.
            if (*pos == '+' || *pos == '-')
                ++pos;
            const char* digits = pos;
            while (pos < end && *pos >= '0' && *pos <= '9')
                ++pos;
            if (pos == digits || (pos < end && !isSpace(*pos)))
                return fail(g, "block header " +
                                   describeToken(tokenBegin, tokenEnd(pos, end), base) +
                                   " is not an integer");
            long named = 0;
            const char* number = *tokenBegin == '+' ? tokenBegin + 1 : tokenBegin;
            const std::from_chars_result res = std::from_chars(number, pos, named);
            const long expected = j == 0 ? l : k;
            if (res.ec != std::errc() || named != expected)
                return fail(g, "block header " + describeToken(tokenBegin, pos, base) + " is not " +
                                   (j == 0 ? "band " : "polar sample ") + std::to_string(expected));
        } else {
            double value = 0.0;
            if (*pos == '0' && (pos + 1 == end || isSpace(pos[1]))) {
                // Half the entries of a rotation table are exact zeros.
                ++pos;
            } else {
                // Formatted input accepts a leading '+'; fast_float does not.
                const char* p = pos;
                if (*p == '+' && p + 1 < end && p[1] != '-' && p[1] != '+')
                    ++p;
                const fast_float::from_chars_result res =
                    isHexNumber(p, end) ? parseHexNumber(p, end, value)
                                        : fast_float::from_chars(p, end, value);
                // Out of range is judged by the value: an overflow is not
                // finite, an underflow reads as the tiny or zero value.
                const bool parsed =
                    res.ec == std::errc() || res.ec == std::errc::result_out_of_range;
                if (!parsed || (res.ptr < end && !isSpace(*res.ptr)))
                    return fail(g, "token " +
                                       describeToken(tokenBegin, tokenEnd(tokenBegin, end), base) +
                                       " is not a number");
                if (!std::isfinite(value))
                    return fail(g, "value " + describeToken(tokenBegin, res.ptr, base) +
                                       " is not finite");
                pos = res.ptr;
            }
            table[rotationIndex(l, m1, m2, k)] = value;
            if (++m2 > l) {
                m2 = -l;
                ++m1;
            }
        }
        if (++j == per) {
            j = 0;
            m1 = m2 = -l;
            if (++k == kThetaSamples) {
                k = 0;
                ++l;
                n = 2 * l + 1;
                per = 2 + long(n) * n;
                m1 = m2 = -l;
            }
        }
    }
}

// Runs f(chunk) for every chunk on the process-wide pool; chunks are handed
// out one at a time, so uneven chunks balance.
template <class F> class ForEachChunk : public lumUtil::ThreadedAlg {
public:
    ForEachChunk(std::vector<Chunk>& c, F fn) : chunks(c), f(fn) {}
    void execute(int, int) override {
        for (size_t i = next.fetch_add(1); i < chunks.size(); i = next.fetch_add(1))
            f(chunks[i]);
    }

private:
    std::vector<Chunk>& chunks;
    F f;
    std::atomic<size_t> next{0};
};

template <class F> void forEachChunk(std::vector<Chunk>& chunks, F f) {
    if (chunks.size() == 1) {
        f(chunks[0]);
        return;
    }
    ForEachChunk<F> alg(chunks, f);
    lumUtil::ThreadPool::get().run(alg);
}

// Every block of a rotation table is orthogonal: its rows have unit length and
// are pairwise perpendicular. A damaged number breaks that for its row, so the
// check finds any change larger than the rounding of a table printed with
// eight significant digits (each product of two rows then errs by less than
// 1e-7). The 2,100 blocks are handed out largest first.
constexpr double kOrthogonalityTolerance = 1e-6;

struct OrthogonalityFailure {
    int l = kBands, k = 0, i = 0, j = 0;
    double product = 0.0;
    bool before(const OrthogonalityFailure& o) const {
        if (l != o.l)
            return l < o.l;
        if (k != o.k)
            return k < o.k;
        return i != o.i ? i < o.i : j < o.j;
    }
};

std::string checkOrthogonal(const double* table) {
    struct Check : lumUtil::ThreadedAlg {
        const double* table;
        std::atomic<int> next{0};
        std::mutex mutex;
        OrthogonalityFailure first;
        void execute(int, int) override {
            OrthogonalityFailure mine;
            for (int t = next.fetch_add(1); t < kBands * kThetaSamples; t = next.fetch_add(1)) {
                const int l = kBands - 1 - t / kThetaSamples, k = t % kThetaSamples;
                const int n = 2 * l + 1;
                // Rows are contiguous in the table: row m1 at (l, m1, -l, k).
                const double* block = table + rotationIndex(l, -l, -l, k);
                for (int i = 0; i < n && !mine.before(OrthogonalityFailure{l, k, i, i}); ++i)
                    for (int j = i; j < n; ++j) {
                        const double* a = block + size_t(i) * kOrders;
                        const double* b = block + size_t(j) * kOrders;
                        double dot = 0.0;
                        for (int c = 0; c < n; ++c)
                            dot += a[c] * b[c];
                        if (!(std::fabs(dot - (i == j ? 1.0 : 0.0)) <= kOrthogonalityTolerance)) {
                            const OrthogonalityFailure f{l, k, i, j, dot};
                            if (f.before(mine))
                                mine = f;
                            break;
                        }
                    }
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (mine.before(first))
                first = mine;
        }
    } check;
    check.table = table;
    lumUtil::ThreadPool::get().run(check);
    const OrthogonalityFailure& f = check.first;
    if (f.l == kBands)
        return std::string();
    char text[200];
    if (f.i == f.j)
        std::snprintf(text, sizeof(text),
                      "band %d is not a rotation at polar sample %d: row m1 = %d has length "
                      "squared %.9g, not 1",
                      f.l, f.k, f.i - f.l, f.product);
    else
        std::snprintf(text, sizeof(text),
                      "band %d is not a rotation at polar sample %d: rows m1 = %d and %d have "
                      "product %.9g, not 0",
                      f.l, f.k, f.i - f.l, f.j - f.l, f.product);
    return text;
}

// An orthogonal block may still be the wrong one: a reflection (determinant
// -1), or the rotation of another polar sample (two blocks swapped). Each
// block (l, k) must be the band-l matrix D(k) of the rotation about +y by
// k pi/100. Samples 0 (the identity) and 1 are compared entry by entry with
// the matrices the writer computes (computeRotationBlocks). The others follow
// from them, since rotations about one axis compose,
//     D(k) = D(1) D(k - 1),
// and a block is checked by its action on two fixed unit vectors v:
// D(k) v against D(1) (D(k - 1) v), three products of a matrix and a vector
// per vector, where recomputing every block would cost a recurrence per
// entry. Both use the tolerance of the orthogonality check: with unit
// vectors, the rounding of a table printed with 8 significant digits moves a
// product by less than 1e-7, while a reflected row, a swapped block or a
// transposed one moves it by more than 1e-2.
struct BlockMismatch {
    int l = kBands, k = 0;
    bool before(const BlockMismatch& o) const { return l != o.l ? l < o.l : k < o.k; }
};

double blockDistance(const double* table, int l, int k, const std::vector<double>& expected,
                     int* worstM1 = nullptr, int* worstM2 = nullptr) {
    const int n = 2 * l + 1;
    double worst = 0.0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            const double d =
                std::fabs(table[rotationIndex(l, a - l, b - l, k)] - expected[size_t(a * n + b)]);
            if (!(d <= worst)) {
                worst = d;
                if (worstM1)
                    *worstM1 = a - l, *worstM2 = b - l;
            }
        }
    return worst;
}

// Test vector `which` (0 or 1) of band l: fixed values of no pattern a
// rotation about +y keeps, scaled to unit length.
void testVector(int l, int which, double* v) {
    const int n = 2 * l + 1;
    double norm = 0.0;
    for (int i = 0; i < n; ++i) {
        v[i] = which == 0 ? std::sin(1.0 + 2.3 * i) : std::cos(0.7 + 1.9 * i * i);
        norm += v[i] * v[i];
    }
    for (int i = 0; i < n; ++i)
        v[i] /= std::sqrt(norm);
}

// out = D v for the block D of band l, sample k.
void apply(const double* table, int l, int k, const double* v, double* out) {
    const int n = 2 * l + 1;
    for (int a = 0; a < n; ++a) {
        const double* row = table + rotationIndex(l, a - l, -l, k);
        double sum = 0.0;
        for (int b = 0; b < n; ++b)
            sum += row[b] * v[b];
        out[a] = sum;
    }
}

// The sign of the determinant of block (l, k), by elimination with partial
// pivoting: only for the message of a block that failed.
int determinantSign(const double* table, int l, int k) {
    const int n = 2 * l + 1;
    std::vector<double> m(size_t(n) * size_t(n));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            m[size_t(a * n + b)] = table[rotationIndex(l, a - l, b - l, k)];
    int sign = 1;
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[size_t(r * n + c)]) > std::fabs(m[size_t(pivot * n + c)]))
                pivot = r;
        if (m[size_t(pivot * n + c)] == 0.0)
            return 0;
        if (pivot != c) {
            for (int b = 0; b < n; ++b)
                std::swap(m[size_t(c * n + b)], m[size_t(pivot * n + b)]);
            sign = -sign;
        }
        if (m[size_t(c * n + c)] < 0.0)
            sign = -sign;
        for (int r = c + 1; r < n; ++r) {
            const double f = m[size_t(r * n + c)] / m[size_t(c * n + c)];
            for (int b = c; b < n; ++b)
                m[size_t(r * n + b)] -= f * m[size_t(c * n + b)];
        }
    }
    return sign;
}

std::string checkExpectedRotations(const double* table) {
    struct Check : lumUtil::ThreadedAlg {
        const double* table;
        std::atomic<int> next{0};
        std::mutex mutex;
        BlockMismatch first_;
        std::vector<std::vector<double>> first[2]; // samples 0 and 1, computed
        void execute(int, int) override {
            BlockMismatch mine;
            std::vector<double> v(kOrders), previous(kOrders), chained(kOrders);
            for (int k = next.fetch_add(1); k < kThetaSamples; k = next.fetch_add(1)) {
                for (int l = 0; l < kBands && BlockMismatch{l, k}.before(mine); ++l) {
                    bool right = true;
                    if (k < 2) {
                        right = blockDistance(table, l, k, first[k][size_t(l)]) <=
                                kOrthogonalityTolerance;
                    } else {
                        for (int which = 0; which < 2 && right; ++which) {
                            testVector(l, which, v.data());
                            apply(table, l, k - 1, v.data(), previous.data());
                            apply(table, l, 1, previous.data(), chained.data());
                            apply(table, l, k, v.data(), previous.data());
                            for (int i = 0; i < 2 * l + 1 && right; ++i)
                                right = std::fabs(previous[size_t(i)] - chained[size_t(i)]) <=
                                        kOrthogonalityTolerance;
                        }
                    }
                    if (!right) {
                        mine = BlockMismatch{l, k};
                        break;
                    }
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (mine.before(first_))
                first_ = mine;
        }
    } check;
    check.table = table;
    computeRotationBlocks(0.0, kBands - 1, check.first[0]);
    computeRotationBlocks(kPiOver100, kBands - 1, check.first[1]);
    lumUtil::ThreadPool::get().run(check);
    const BlockMismatch& f = check.first_;
    if (f.l == kBands)
        return std::string();

    // Say what the block is instead: another sample's rotation, a reflection,
    // or else the entry furthest from the one expected.
    char text[300];
    const int written =
        std::snprintf(text, sizeof(text),
                      "band %d is not the rotation of polar sample %d (by %d pi/100 "
                      "about +y): ",
                      f.l, f.k, f.k);
    char* const why = text + written;
    const size_t room = sizeof(text) - size_t(written);
    std::vector<std::vector<double>> blocks;
    for (int j = 0; j < kThetaSamples; ++j) {
        if (j == f.k)
            continue;
        computeRotationBlocks(j * kPiOver100, f.l, blocks);
        if (blockDistance(table, f.l, f.k, blocks[size_t(f.l)]) <= kOrthogonalityTolerance) {
            std::snprintf(why, room, "it is that of polar sample %d", j);
            return text;
        }
    }
    if (determinantSign(table, f.l, f.k) < 0) {
        std::snprintf(why, room, "it is a reflection (determinant -1)");
        return text;
    }
    computeRotationBlocks(f.k * kPiOver100, f.l, blocks);
    int m1 = 0, m2 = 0;
    blockDistance(table, f.l, f.k, blocks[size_t(f.l)], &m1, &m2);
    const int n = 2 * f.l + 1;
    std::snprintf(why, room, "entry m1 = %d, m2 = %d is %.9g, not %.9g", m1, m2,
                  table[rotationIndex(f.l, m1, m2, f.k)],
                  blocks[size_t(f.l)][size_t((m1 + f.l) * n + m2 + f.l)]);
    return text;
}

} // namespace

bool parseRotationTable(double* table, const char* text, size_t length, lumUtil::Progress* progress,
                        std::string* reason) {
    const char* const end = text + length;
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };

    // Chunks of about 64 KiB, each ending on whitespace (or the end).
    const size_t target = 1 << 16;
    std::vector<Chunk> chunks;
    for (const char* p = text; p < end || chunks.empty();) {
        const char* stop = size_t(end - p) > target ? p + target : end;
        while (stop < end && !isSpace(*stop))
            ++stop;
        Chunk c;
        c.begin = p;
        c.end = stop;
        chunks.push_back(c);
        p = stop;
        if (p == end)
            break;
    }
    forEachChunk(chunks, [](Chunk& c) { c.tokens = countTokens(c.begin, c.end); });
    long total = 0;
    for (Chunk& c : chunks) {
        c.firstToken = total;
        total += c.tokens;
    }

    // One pass over every chunk. The caller's thread (part 0) reports l/20
    // for each even band l once every token before the band is parsed, so
    // the values arrive in order while the parse runs on all threads.
    struct ParseAll : lumUtil::ThreadedAlg {
        std::vector<Chunk>* chunks;
        double* table;
        const char* text;
        lumUtil::Progress* progress;
        long total;
        std::atomic<size_t> next{0};
        std::unique_ptr<std::atomic<bool>[]> done;
        size_t donePrefix = 0; // chunks parsed, in file order (part 0 only)
        int nextBand = 0;      // next even band to report (part 0 only)

        void report() {
            while (donePrefix < chunks->size() && done[donePrefix].load(std::memory_order_acquire))
                ++donePrefix;
            const long parsed =
                donePrefix < chunks->size() ? (*chunks)[donePrefix].firstToken : total;
            while (nextBand < kBands && bandStart(nextBand) <= parsed) {
                if (progress)
                    progress->set(nextBand / 20.0);
                nextBand += 2;
            }
        }
        void execute(int part, int) override {
            if (part == 0)
                report();
            for (size_t i = next.fetch_add(1); i < chunks->size(); i = next.fetch_add(1)) {
                parseChunk((*chunks)[i], 0, kTableTokens, table, text);
                done[i].store(true, std::memory_order_release);
                if (part == 0)
                    report();
            }
        }
    } alg;
    alg.chunks = &chunks;
    alg.table = table;
    alg.text = text;
    alg.progress = progress;
    alg.total = total;
    alg.done.reset(new std::atomic<bool>[chunks.size()]);
    for (size_t i = 0; i < chunks.size(); ++i)
        alg.done[i].store(false, std::memory_order_relaxed);
    lumUtil::ThreadPool::get().run(alg);

    for (const Chunk& c : chunks)
        if (c.errorToken >= 0)
            return fail(c.error); // chunks are in file order
    if (total < kTableTokens)
        return fail("the file ends after " + std::to_string(valuesBefore(total)) + " of " +
                    std::to_string(kRotationTableValues) + " numbers");
    alg.report(); // every band is parsed now
    static_assert(kTableTokens == 1238300, "2,100 header pairs and 1,234,100 numbers");
    const std::string notRotation = checkOrthogonal(table);
    if (!notRotation.empty())
        return fail(notRotation);
    const std::string wrongRotation = checkExpectedRotations(table);
    if (!wrongRotation.empty())
        return fail(wrongRotation);
    if (progress)
        progress->set(1.0);
    return true;
}

bool readRotationTable(double* table, const char* path, lumUtil::Progress* progress,
                       std::string* reason) {
    // One read of the whole file, bounded by its size and by the largest a
    // table can be; a FIFO or a device is refused at once rather than waited
    // on or read forever.
    lumOS::FileBytes text;
    std::string error;
    lumOS::ReadFailure failure = lumOS::ReadFailure::kNone;
    if (!lumOS::readWholeFileInParallel(path ? path : "", kLargestRotationTableBytes, text, error,
                                        &failure)) {
        if (reason) {
            // A file that cannot be opened keeps the one-line message callers
            // know; anything else says why, without repeating the file name.
            const std::string prefix = std::string(path ? path : "") + ": ";
            if (failure == lumOS::ReadFailure::kCannotOpen)
                reason->clear();
            else if (failure == lumOS::ReadFailure::kTooLarge)
                *reason = "the file is larger than a rotation table can be (at most " +
                          std::to_string(kLargestRotationTableBytes) + " bytes)";
            else
                *reason = error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size())
                                                                       : error;
        }
        return false;
    }
    return parseRotationTable(table, text.data.get(), text.size, progress, reason);
}

} // namespace sh

using namespace sh;

namespace {
// Loads are serialised, so two threads whose first lighting computation
// comes at the same time read the file once; the second finds the table the
// first published.
std::mutex loadMutex;
} // namespace

bool initializeReflectance(const char* path, lumUtil::Progress* progress) {
    return initializeReflectance(path, progress, nullptr);
}

bool initializeReflectance(const char* path, lumUtil::Progress* progress, std::string* why) {
    if (why)
        why->clear();
    std::lock_guard<std::mutex> lock(loadMutex);
    if (processRotationTable())
        return true;
    checkpoint(nullptr);
    initializeSHTables();
    // Zeroed, so that entries no band supplies hold 0 rather than whatever
    // the allocation left. calloc hands out pages that are zero until first
    // written, so the 28 MB are faulted in by the parse's threads, not zeroed
    // up front on this one. The block is published only once it is filled.
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double[], Free> block(
        static_cast<double*>(std::calloc(size_t(kRotationTableSize), sizeof(double))));
    if (!block)
        throw std::bad_alloc();
    std::string reason;
    const bool ok = readRotationTable(block.get(), path ? path : "", progress, &reason);
    if (!ok) {
        lumUtil::postMessage("Failed to load spherical harmonic matrix file %s.\n",
                             path ? path : "");
        // A missing file keeps the one-line message callers know; a file
        // that opened but is not a table says why.
        if (!reason.empty())
            lumUtil::postMessage("Reason: %s.\n", reason.c_str());
        if (why)
            *why = reason;
    } else {
        setProcessRotationTable(std::shared_ptr<const double[]>(block.release(), Free()));
    }
    checkpoint("spherical harmonics setup");
    return ok;
}

void finalizeReflectance() {
    std::lock_guard<std::mutex> lock(loadMutex);
    setProcessRotationTable(nullptr);
}

bool isReflectanceInitialized() {
    return processRotationTable() != nullptr;
}

} // namespace lumImage
