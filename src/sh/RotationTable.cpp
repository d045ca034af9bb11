// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/diag/Checkpoint.h>
#include <lumImage/sh/RotationTable.h>
#include <lumImage/sh/SHBasis.h>

#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <fast_float/fast_float.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumImage {
namespace sh {

namespace {

inline bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the text that hands out whitespace-separated tokens.
struct Tokens {
    const char* pos;
    const char* end;
    const char* base;

    // Next token in [first, last); false at the end of the text.
    bool next(const char*& first, const char*& last) {
        while (pos < end && isSpace(*pos))
            ++pos;
        if (pos == end)
            return false;
        first = pos;
        while (pos < end && !isSpace(*pos))
            ++pos;
        last = pos;
        return true;
    }
};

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

// A number as formatted input of a double reads one in fixed or exponent
// notation; the whole token must be the number. A leading '+' is allowed.
enum class Parsed { kOk, kNotANumber, kNotFinite };
Parsed parseDouble(const char* first, const char* last, double& value) {
    const char* p = first;
    if (p < last && *p == '+' && last - p > 1 && p[1] != '-' && p[1] != '+')
        ++p;
    const fast_float::from_chars_result r = fast_float::from_chars(p, last, value);
    if (r.ec != std::errc() || r.ptr != last)
        return Parsed::kNotANumber;
    return std::isfinite(value) ? Parsed::kOk : Parsed::kNotFinite;
}

bool parseHeader(const char* first, const char* last) {
    const char* p = first;
    if (p < last && *p == '+' && last - p > 1 && p[1] != '-')
        ++p;
    long value = 0;
    const std::from_chars_result r = std::from_chars(p, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

} // namespace

bool parseRotationTable(double* table, const char* text, size_t length, lumUtil::Progress* progress,
                        std::string* reason) {
    Tokens tokens{text, text + length, text};
    long valuesRead = 0;
    const char* first = nullptr;
    const char* last = nullptr;
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    for (int l = 0; l < kBands; ++l) {
        if (progress && l % 2 == 0)
            progress->set(l / 20.0);
        for (int k = 0; k < kThetaSamples; ++k) {
            for (int h = 0; h < 2; ++h) {
                if (!tokens.next(first, last))
                    return fail("the file ends after " + std::to_string(valuesRead) + " of " +
                                std::to_string(kRotationTableValues) + " numbers");
                if (!parseHeader(first, last))
                    return fail("block header " + describeToken(first, last, text) +
                                " is not an integer");
            }
            for (int m1 = -l; m1 <= l; ++m1) {
                for (int m2 = -l; m2 <= l; ++m2) {
                    if (!tokens.next(first, last))
                        return fail("the file ends after " + std::to_string(valuesRead) + " of " +
                                    std::to_string(kRotationTableValues) + " numbers");
                    double value = 0.0;
                    switch (parseDouble(first, last, value)) {
                    case Parsed::kOk:
                        break;
                    case Parsed::kNotANumber:
                        return fail("token " + describeToken(first, last, text) +
                                    " is not a number");
                    case Parsed::kNotFinite:
                        return fail("value " + describeToken(first, last, text) + " is not finite");
                    }
                    table[rotationIndex(l, m1, m2, k)] = value;
                    ++valuesRead;
                }
            }
        }
    }
    if (progress)
        progress->set(1.0);
    return true;
}

bool readRotationTable(double* table, const char* path, lumUtil::Progress* progress,
                       std::string* reason) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        if (reason)
            reason->clear();
        return false;
    }
    // One read of the whole file; the size is only a hint, so that a file
    // that grows or shrinks meanwhile (or a pipe) is still read to its end.
    std::string text;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && info.st_size > 0)
        text.reserve(size_t(info.st_size) + 1);
    char chunk[1 << 16];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, got);
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        if (reason)
            *reason = "read error";
        return false;
    }
    return parseRotationTable(table, text.data(), text.size(), progress, reason);
}

// Rotation matrices of the real basis by the recurrences of Ivanic and
// Ruedenberg (J. Phys. Chem. 1996, with the 1998 erratum). They are written
// for the real harmonics without the Condon-Shortley phase, whose band 1 is
// (y, z, x) up to one constant, so the band-1 matrix is the 3 x 3 rotation
// matrix itself, read in the order y, z, x:
//     Y'(1, m1)(R w) = c (R w)_axis(m1) = sum_m2 R[axis(m1)][axis(m2)] Y'(1, m2)(w).
// Band l follows from band 1 and band l - 1 (the product of the two contains
// band l once):
//     d(m1, m2) = u U + v V + w W
// with the coefficient functions u, v, w of (l, m1, m2) and the terms U, V, W
// built from P(i, a, b) below. Each band is a representation of the same
// rotation, so the sense of band 1 carries to every band.
//
// Our basis carries the Condon-Shortley phase: Y(l, m) = (-1)^m Y'(l, m), so
// d(m1, m2) = (-1)^(m1 + m2) d'(m1, m2). For R about +y by theta
// (z -> z cos - x sin), band 1 becomes (1, 0, 0; 0, cos, sin; 0, -sin, cos).
namespace {

struct Band {
    int l;
    const double* v;
    double operator()(int m1, int m2) const { return v[(m1 + l) * (2 * l + 1) + (m2 + l)]; }
};

double termP(int i, int a, int b, int l, const Band& r1, const Band& rp) {
    if (b == l)
        return r1(i, 1) * rp(a, l - 1) - r1(i, -1) * rp(a, -l + 1);
    if (b == -l)
        return r1(i, 1) * rp(a, -l + 1) + r1(i, -1) * rp(a, l - 1);
    return r1(i, 0) * rp(a, b);
}

double termU(int m, int n, int l, const Band& r1, const Band& rp) {
    return termP(0, m, n, l, r1, rp);
}

double termV(int m, int n, int l, const Band& r1, const Band& rp) {
    if (m == 0)
        return termP(1, 1, n, l, r1, rp) + termP(-1, -1, n, l, r1, rp);
    if (m > 0) {
        const double d1 = m == 1 ? 1.0 : 0.0;
        return termP(1, m - 1, n, l, r1, rp) * std::sqrt(1.0 + d1) -
               (m == 1 ? 0.0 : termP(-1, -m + 1, n, l, r1, rp));
    }
    const double d1 = m == -1 ? 1.0 : 0.0;
    return (m == -1 ? 0.0 : termP(1, m + 1, n, l, r1, rp)) +
           termP(-1, -m - 1, n, l, r1, rp) * std::sqrt(1.0 + d1);
}

double termW(int m, int n, int l, const Band& r1, const Band& rp) {
    if (m > 0)
        return termP(1, m + 1, n, l, r1, rp) + termP(-1, -m - 1, n, l, r1, rp);
    return termP(1, m - 1, n, l, r1, rp) - termP(-1, -m + 1, n, l, r1, rp);
}

} // namespace

void computeRotationBlocks(double theta, int maxBand, std::vector<std::vector<double>>& bands) {
    bands.assign(size_t(maxBand + 1), std::vector<double>());
    bands[0].assign(1, 1.0);
    if (maxBand < 1)
        return;

    const double c = std::cos(theta), s = std::sin(theta);
    // Rows and columns x, y, z: x' = c x + s z, y' = y, z' = -s x + c z.
    const double rot[3][3] = {{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}};
    const int axis[3] = {1, 2, 0}; // m = -1, 0, 1 -> y, z, x
    std::vector<std::vector<double>> plain(size_t(maxBand + 1));
    plain[0].assign(1, 1.0);
    plain[1].resize(9);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            plain[1][size_t(a * 3 + b)] = rot[axis[a]][axis[b]];

    const Band r1{1, plain[1].data()};
    for (int l = 2; l <= maxBand; ++l) {
        const int size = 2 * l + 1;
        plain[size_t(l)].resize(size_t(size * size));
        const Band rp{l - 1, plain[size_t(l - 1)].data()};
        for (int m = -l; m <= l; ++m) {
            for (int n = -l; n <= l; ++n) {
                const double d = m == 0 ? 1.0 : 0.0;
                const int am = std::abs(m);
                const double denom =
                    std::abs(n) == l ? 2.0 * l * (2.0 * l - 1.0) : double(l + n) * double(l - n);
                double u = std::sqrt(double(l + m) * double(l - m) / denom);
                double v = 0.5 * std::sqrt((1.0 + d) * (l + am - 1.0) * (l + am) / denom) *
                           (1.0 - 2.0 * d);
                double w = l - am - 1 > 0
                               ? -0.5 * std::sqrt((l - am - 1.0) * (l - am) / denom) * (1.0 - d)
                               : 0.0;
                if (u != 0.0)
                    u *= termU(m, n, l, r1, rp);
                if (v != 0.0)
                    v *= termV(m, n, l, r1, rp);
                if (w != 0.0)
                    w *= termW(m, n, l, r1, rp);
                plain[size_t(l)][size_t((m + l) * size + (n + l))] = u + v + w;
            }
        }
    }

    for (int l = 0; l <= maxBand; ++l) {
        const int size = 2 * l + 1;
        bands[size_t(l)] = plain[size_t(l)];
        for (int m1 = -l; m1 <= l; ++m1)
            for (int m2 = -l; m2 <= l; ++m2)
                if ((m1 + m2) & 1)
                    bands[size_t(l)][size_t((m1 + l) * size + (m2 + l))] *= -1.0;
    }
}

} // namespace sh

using namespace sh;

namespace {
// Frees the table when a load fails or throws half-way.
struct TableBlock {
    double* data;
    ~TableBlock() { delete[] data; }
};
} // namespace

bool initializeReflectance(const char* path, lumUtil::Progress* progress) {
    if (rotationTable)
        return true;
    checkpoint(nullptr);
    initializeSHTables();
    // Zeroed, so that entries no band supplies hold 0 rather than whatever
    // the allocation left.
    TableBlock block{new double[size_t(kRotationTableSize)]()};
    rotationTable = block.data;
    std::string reason;
    bool ok = false;
    try {
        ok = readRotationTable(block.data, path ? path : "", progress, &reason);
    } catch (...) {
        rotationTable = nullptr;
        throw;
    }
    if (!ok) {
        std::printf("Failed to load spherical harmonic matrix file %s.\n", path ? path : "");
        // A missing file keeps the one-line message callers know; a file
        // that opened but is not a table says why.
        if (!reason.empty())
            std::printf("Reason: %s.\n", reason.c_str());
        std::fflush(stdout);
        rotationTable = nullptr;
    } else {
        block.data = nullptr; // kept until finalizeReflectance
    }
    checkpoint("spherical harmonics setup");
    return ok;
}

void finalizeReflectance() {
    delete[] rotationTable;
    rotationTable = nullptr;
}

bool isReflectanceInitialized() {
    return rotationTable != nullptr;
}

namespace {

// Appends the shortest text that reads back as exactly `value`.
inline void appendNumber(std::string& out, double value) {
    if (value == 0.0)
        value = 0.0; // no "-0" in the file
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

} // namespace

bool writeRotationTable(const char* path, lumUtil::Progress* progress) {
    if (!path || !*path)
        return false;
    if (progress)
        progress->set(0.0);

    // All blocks first ([k][l]), written band by band afterwards.
    std::vector<std::vector<std::vector<double>>> blocks(static_cast<size_t>(kThetaSamples));
    for (int k = 0; k < kThetaSamples; ++k) {
        computeRotationBlocks(k * kPiOver100, kBands - 1, blocks[size_t(k)]);
        if (progress && k % 10 == 9)
            progress->set(0.5 * (k + 1) / kThetaSamples);
    }

    std::string tempPath = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(&tempPath[0]);
    if (fd < 0)
        return false;
    fchmod(fd, 0644);
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }

    bool ok = true;
    std::string text;
    for (int l = 0; l < kBands && ok; ++l) {
        text.clear();
        const int size = 2 * l + 1;
        for (int k = 0; k < kThetaSamples; ++k) {
            text += std::to_string(l);
            text += ' ';
            text += std::to_string(k);
            text += '\n';
            const std::vector<double>& block = blocks[size_t(k)][size_t(l)];
            for (int row = 0; row < size; ++row) {
                for (int col = 0; col < size; ++col) {
                    if (col)
                        text += ' ';
                    appendNumber(text, block[size_t(row * size + col)]);
                }
                text += '\n';
            }
        }
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (progress)
            progress->set(0.5 + 0.5 * (l + 1) / kBands);
    }
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (ok)
        ok = std::rename(tempPath.c_str(), path) == 0;
    if (!ok)
        unlink(tempPath.c_str());
    return ok;
}

} // namespace lumImage
