// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include "ShTestUtil.h"
#include "common/TestFiles.h"

#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumImage;
using namespace shtest;

namespace {

// Every test starts and ends without a loaded table: the table is
// process-wide.
class RotationTable : public ::testing::Test {
protected:
    // initializeReflectance returns true without opening its file while a table is loaded, so a
    // table left by an earlier test would make the next test check the wrong data.
    void SetUp() override { finalizeReflectance(); }
    void TearDown() override { finalizeReflectance(); }
};

// Reads the raw table by index, including slots with |m1| or |m2| above l. A table must be loaded,
// and callers keep l in 0..20, m1 and m2 in -20..20 and k in 0..99.
double entry(int l, int m1, int m2, int k) {
    return SHContext::current().rotationData()[sh::rotationIndex(l, m1, m2, k)];
}

} // namespace

// Takes the dot product of every pair of rows in each block, which must be 1 for a row with itself
// and 0 otherwise. The largest deviation is kept in one number, so a single assertion covers all
// bands and samples.
TEST_F(RotationTable, GeneratedTableIsOrthogonalWithIdentityAtThePole) {
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    double worst = 0.0, worstIdentity = 0.0;
    for (int l = 0; l <= 20; ++l) {
        for (int k = 0; k < 100; ++k) {
            for (int a = -l; a <= l; ++a) {
                for (int b = -l; b <= l; ++b) {
                    double dot = 0.0;
                    for (int m = -l; m <= l; ++m)
                        dot += entry(l, a, m, k) * entry(l, b, m, k);
                    worst = std::max(worst, std::fabs(dot - (a == b ? 1.0 : 0.0)));
                    // Sample 0 is the rotation by angle 0, so its block must be the identity: the
                    // comparison a == b supplies the expected 1 or 0.
                    if (k == 0)
                        worstIdentity =
                            std::max(worstIdentity, std::fabs(entry(l, a, b, 0) - (a == b)));
                }
            }
        }
    }
    EXPECT_LT(worst, 1e-12);
    EXPECT_LT(worstIdentity, 1e-12);
}

// Checks the 3 x 3 block against its closed form, independently of the recursion and the
// quadrature.
TEST_F(RotationTable, BandOneIsTheRotationAboutY) {
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    for (int k : {1, 25, 50, 99}) {
        const double c = std::cos(k * kPi / 100), s = std::sin(k * kPi / 100);
        // Rows and columns run over m = -1, 0, 1, hence the + 1 in the subscripts. The first row
        // and column stay fixed, as the y axis does. At k = 50 the angle is pi/2, so c is about 0
        // and s is 1: entry (0, 1) is 1 and entry (1, 0) is -1.
        const double expected[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
                EXPECT_NEAR(rotationCoeff(1, a, b, k), expected[a + 1][b + 1], 1e-15)
                    << "k " << k << " m1 " << a << " m2 " << b;
    }
}

// d(m1, m2) = integral of Y(l, m1)(R w) Y(l, m2)(w): the products are
// spherical polynomials of degree <= 40, which the quadrature integrates
// exactly.
TEST_F(RotationTable, RecursionMatchesQuadratureProjection) {
    const Quadrature quad;
    for (int k : {1, 37, 99}) {
        const double theta = k * sh::kPiOver100;
        const double c = std::cos(theta), s = std::sin(theta);
        std::vector<std::vector<double>> blocks;
        sh::computeRotationBlocks(theta, 20, blocks);
        double worst = 0.0;
        // Each node holds 441 = 21 * 21 values, one per coefficient of bands 0 to 20. Tabulating
        // them here spares the loops over matrix entries below from evaluating the harmonics again
        // for each pair.
        std::vector<double> Y(441 * quad.size()), YR(441 * quad.size());
        for (size_t i = 0; i < quad.size(); ++i) {
            const double x = std::sin(quad.theta[i]) * std::cos(quad.phi[i]);
            const double y = std::sin(quad.theta[i]) * std::sin(quad.phi[i]);
            const double z = std::cos(quad.theta[i]);
            // R turns the direction about +y, so y is unchanged and +z goes to (s, 0, c). The
            // signs must agree with those of RotatingCoefficientsEqualsReprojecting; flipping s
            // would give the transposed blocks.
            const double rx = c * x + s * z, rz = -s * x + c * z;
            // Rounding can push rz slightly past 1 or -1, where acos returns NaN, which would
            // spread into the sums that use this node.
            const double rTheta = std::acos(std::max(-1.0, std::min(1.0, rz)));
            const double rPhi = std::atan2(y, rx);
            for (int l = 0; l <= 20; ++l)
                for (int m = -l; m <= l; ++m) {
                    Y[i * 441 + size_t(coeffIndex(l, m))] = realY(l, m, quad.theta[i], quad.phi[i]);
                    YR[i * 441 + size_t(coeffIndex(l, m))] = realY(l, m, rTheta, rPhi);
                }
        }
        for (int l = 0; l <= 20; ++l) {
            const int n = 2 * l + 1;
            for (int a = -l; a <= l; ++a)
                for (int b = -l; b <= l; ++b) {
                    double sum = 0.0;
                    for (size_t i = 0; i < quad.size(); ++i)
                        sum += quad.weight[i] * YR[i * 441 + size_t(coeffIndex(l, a))] *
                               Y[i * 441 + size_t(coeffIndex(l, b))];
                    // A block is stored row by row with m1 = a as the row. In band 1, where n is
                    // 3, the entry a = 0, b = 1 is number (0 + 1) * 3 + 1 + 1 = 5.
                    worst = std::max(
                        worst, std::fabs(sum - blocks[size_t(l)][size_t((a + l) * n + b + l)]));
                }
        }
        EXPECT_LT(worst, 1e-10) << "k " << k;
    }
}

// Rotating the coefficients of a band-limited function with the loaded table
// equals projecting the rotated function g(w) = f(R w) again.
TEST_F(RotationTable, RotatingCoefficientsEqualsReprojecting) {
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), nullptr));
    // The fixed seed gives the same coefficients on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> f(441);
    for (double& v : f)
        v = uniform(rng);
    const Quadrature quad;
    for (int k : {3, 42, 90}) {
        const double theta = k * sh::kPiOver100;
        const double c = std::cos(theta), s = std::sin(theta);
        std::vector<double> projected(441, 0.0);
        for (size_t i = 0; i < quad.size(); ++i) {
            const double x = std::sin(quad.theta[i]) * std::cos(quad.phi[i]);
            const double y = std::sin(quad.theta[i]) * std::sin(quad.phi[i]);
            const double z = std::cos(quad.theta[i]);
            const double rTheta = std::acos(std::max(-1.0, std::min(1.0, -s * x + c * z)));
            const double rPhi = std::atan2(y, c * x + s * z);
            // g is the band-limited function evaluated at the rotated direction, f(R w). The loop
            // after it adds this node's share of the integral of g against each unrotated
            // harmonic, which yields the coefficients of g.
            double g = 0.0;
            for (int l = 0; l <= 20; ++l)
                for (int m = -l; m <= l; ++m)
                    g += f[size_t(coeffIndex(l, m))] * realY(l, m, rTheta, rPhi);
            for (int l = 0; l <= 20; ++l)
                for (int m = -l; m <= l; ++m)
                    projected[size_t(coeffIndex(l, m))] +=
                        quad.weight[i] * g * realY(l, m, quad.theta[i], quad.phi[i]);
        }
        double worst = 0.0;
        for (int l = 0; l <= 20; ++l)
            for (int m2 = -l; m2 <= l; ++m2) {
                // Since Y(l, m1)(R w) is the sum over m2 of d(m1, m2) Y(l, m2)(w), the new
                // coefficient m2 sums over the first index of d. Summing over the second index
                // would rotate by minus the angle. Bands do not mix, so each is handled alone.
                double rotated = 0.0;
                for (int m1 = -l; m1 <= l; ++m1)
                    rotated += f[size_t(coeffIndex(l, m1))] * rotationCoeff(l, m1, m2, k);
                worst = std::max(worst, std::fabs(rotated - projected[size_t(coeffIndex(l, m2))]));
            }
        EXPECT_LT(worst, 1e-9) << "k " << k;
    }
}

// Covers the life cycle of the process-wide table: the first load reports its progress, a second
// request is answered from the loaded table, and finalizing makes the next request read a file
// again.
TEST_F(RotationTable, LoadsOncePerProcessWithProgress) {
    RecordingProgress progress;
    ASSERT_TRUE(initializeReflectance(generatedTable().c_str(), &progress));
    const std::vector<double> expected = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5,
                                          0.6, 0.7, 0.8, 0.9, 1.0, 1.0};
    // The sizes must agree before the loop indexes both vectors. The twelve reports are the tenths
    // from 0 to 1, with 1.0 given twice.
    ASSERT_EQ(progress.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(progress.values[i], expected[i]);

    // Loaded: another name, even a missing one, is not looked at.
    RecordingProgress second;
    EXPECT_TRUE(initializeReflectance("/nonexistent/other.txt", &second));
    EXPECT_TRUE(second.values.empty());

    // After finalizing, the file is read again.
    finalizeReflectance();
    EXPECT_FALSE(isReflectanceInitialized());
    finalizeReflectance(); // harmless twice
    const std::string path = tempPath("ones.txt");
    writeUniformTable(path, "1.0");
    ASSERT_TRUE(initializeReflectance(path.c_str(), nullptr));
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(rotationCoeff(0, 0, 0, k), 1.0);
    // Band 21 lies past the table's last band, 20; rotationCoeff answers 0 for it.
    EXPECT_EQ(rotationCoeff(21, 3, 3, 0), 0.0);
}

// The comparison is with the whole output, so a file that cannot be opened gives one line and no
// "Reason:" line, unlike a file whose contents are refused.
TEST_F(RotationTable, MissingFilePrintsTheMessageAndLoadsNothing) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(initializeReflectance("/nonexistent/rotations.txt", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load spherical harmonic matrix file /nonexistent/rotations.txt.\n");
    EXPECT_FALSE(isReflectanceInitialized());
}

// A file that opens but is not a complete table is a failure with a reason,
// not a half-filled table reported as loaded.
TEST_F(RotationTable, RejectsTruncatedAndMalformedFiles) {
    const std::string good = readFile(generatedTable());
    ASSERT_FALSE(good.empty());
    // Cutting at the last blank drops the final number alone. A full table has 1234100 numbers:
    // the squares of 2 l + 1 for l = 0 to 20 add up to 12341, times 100 samples. Headers are not
    // counted.
    const size_t lastBlank = good.find_last_of(' ');
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Byte positions count from 0. In "0 0 1 0 1 abc" the header 0 0, the single number of band 0
    // and the header 0 1 come first, so the bad token starts at byte 10. A token must be a number
    // to its last character, and a literal too large for a double is refused instead of being
    // stored as infinity.
    const Case cases[] = {
        {"empty", "", "the file ends after 0 of 1234100 numbers"},
        {"truncated", good.substr(0, lastBlank), "the file ends after 1234099 of 1234100 numbers"},
        {"word", "0 0 1 0 1 abc", "token 'abc' at byte 10 is not a number"},
        {"glued", "0 0 1 0 1 1.5x", "token '1.5x' at byte 10 is not a number"},
        {"header", "0 0.5 1", "block header '0.5' at byte 2 is not an integer"},
        {"infinite", "0 0 1 0 1 inf", "value 'inf' at byte 10 is not finite"},
        {"nan", "0 0 nan", "value 'nan' at byte 4 is not finite"},
        {"overflow", "0 0 1e999", "value '1e999' at byte 4 is not finite"},
        {"hexOverflow", "0 0 -0x1p99999", "value '-0x1p99999' at byte 4 is not finite"},
        {"hexGlued", "0 0 0x1.8q", "token '0x1.8q' at byte 4 is not a number"},
    };
    for (const Case& c : cases) {
        const std::string path = tempPath(std::string("bad_") + c.name);
        writeFile(path, c.text);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(initializeReflectance(path.c_str(), nullptr)) << c.name;
        // Comparing the complete text also shows that nothing else is printed, such as a second
        // reason.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Failed to load spherical harmonic matrix file " + path +
                      ".\nReason: " + c.reason + ".\n")
            << c.name;
        EXPECT_FALSE(isReflectanceInitialized()) << c.name;
    }
}

TEST_F(RotationTable, AcceptsEveryFormOfNumberAndLeavesUnsuppliedEntriesZero) {
    // Signs, exponents, hexadecimal floats and mixed whitespace; trailing
    // text after the last number is not read.
    // Band 0 holds 1 and the other bands their rotations, in decimal or
    // hexadecimal by sample, zeros signed: a table of rotations.
    const char* const forms[4] = {"+1.0e0 ", "10E-1\n", "0x1p0 ", "+0X0.8P1\f"};
    const std::string path = tempPath("forms.txt");
    std::string text;
    char number[40];
    for (int l = 0; l <= 20; ++l)
        for (int k = 0; k < 100; ++k) {
            // The band header always carries a plus sign, the sample header at multiples of 3, and
            // a tab and a carriage return serve as separators.
            text +=
                "+" + std::to_string(l) + "\t" + (k % 3 ? "" : "+") + std::to_string(k) + "\r\n";
            std::vector<std::vector<double>> blocks;
            sh::computeRotationBlocks(k * sh::kPiOver100, l, blocks);
            for (int i = 0; i < (2 * l + 1) * (2 * l + 1); ++i) {
                const double v = blocks[size_t(l)][size_t(i)];
                // Both formats give back the same double when read: 17 significant digits are
                // enough for any double, and %a writes the binary value itself. Odd samples are
                // decimal and end in a vertical tab, even ones are hexadecimal.
                std::snprintf(number, sizeof(number), k % 2 ? "%.17g\v" : "%a ", v);
                // Band 0 takes one of the four spellings of 1 by sample. In the other bands a zero
                // is written with a minus sign, to show that signed zeros parse in both notations.
                text += l == 0 ? forms[k % 4] : v == 0.0 ? (k % 2 ? "-0.0\v" : "-0x0p+0 ") : number;
            }
        }
    text += "trailing words";
    writeFile(path, text);
    ASSERT_TRUE(initializeReflectance(path.c_str(), nullptr));
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(entry(0, 0, 0, k), 1.0);
    // Entries outside |m1|, |m2| <= l are zero, not left over from the heap.
    double outside = 0.0;
    // Each band has 41 x 41 slots per sample, of which the file fills (2 l + 1) squared. In band 0
    // that is one slot, so the remaining 1680 must read as zero.
    for (int l = 0; l <= 20; ++l)
        for (int m1 = -20; m1 <= 20; ++m1)
            for (int m2 = -20; m2 <= 20; ++m2)
                if (std::abs(m1) > l || std::abs(m2) > l)
                    for (int k = 0; k < 100; ++k)
                        outside = std::max(outside, std::fabs(entry(l, m1, m2, k)));
    EXPECT_EQ(outside, 0.0);
}

// Writes a table, reads it back into a buffer of the test's own and compares with freshly computed
// blocks for equality, without a tolerance. That holds as long as the writer prints enough digits
// to recover each double.
TEST_F(RotationTable, WriterRoundTripsExactlyThroughATemporaryFile) {
    const std::string path = tempPath("written.txt");
    RecordingProgress progress;
    ASSERT_TRUE(writeRotationTable(path.c_str(), &progress));
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.front(), 0.0);
    EXPECT_EQ(progress.values.back(), 1.0);
    // Progress may repeat a value but must not go backwards.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

    std::vector<double> table(size_t(sh::kRotationTableSize), 0.0);
    std::string reason;
    ASSERT_TRUE(sh::readRotationTable(table.data(), path.c_str(), nullptr, &reason)) << reason;
    for (int k : {0, 17, 99}) {
        std::vector<std::vector<double>> blocks;
        sh::computeRotationBlocks(k * sh::kPiOver100, 20, blocks);
        for (int l = 0; l <= 20; ++l)
            for (int a = -l; a <= l; ++a)
                for (int b = -l; b <= l; ++b) {
                    const double expected =
                        blocks[size_t(l)][size_t((a + l) * (2 * l + 1) + b + l)];
                    ASSERT_EQ(table[size_t(sh::rotationIndex(l, a, b, k))],
                              expected == 0.0 ? 0.0 : expected);
                }
    }

    // The temporary beside the file is gone once the table is in place.
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        const std::string name = item.path().filename().string();
        // rfind with position 0 can match at the start of the name alone, so this tests for a
        // prefix; whatever follows the dot in the temporary's name does not matter.
        EXPECT_FALSE(name.rfind("lumimage_sh_written.txt.", 0) == 0) << name;
    }

    // A directory that does not exist and an empty path are reported by the return value.
    EXPECT_FALSE(writeRotationTable("/nonexistent/dir/rotations.txt", nullptr));
    EXPECT_FALSE(writeRotationTable("", nullptr));
}

namespace {

// The generated table as text, each number printed with `digits` significant
// digits; `change` may alter number `index` of the block of band l, sample k.
std::string tableText(int digits, const std::function<double(int, int, int, double)>& change) {
    std::string text;
    char number[40];
    // The blocks are computed on the first call and kept for later ones, since the tests call this
    // function once per case. Change is applied while printing, so the stored blocks stay
    // unaltered for the next caller.
    static const std::vector<std::vector<std::vector<double>>> blocks = [] {
        std::vector<std::vector<std::vector<double>>> all(100);
        for (int k = 0; k < 100; ++k)
            sh::computeRotationBlocks(k * sh::kPiOver100, 20, all[size_t(k)]);
        return all;
    }();
    // Bands form the outer loop and samples the inner one. The reader expects the headers in this
    // order: 0 0, 0 1, up to 0 99, then 1 0.
    for (int l = 0; l <= 20; ++l)
        for (int k = 0; k < 100; ++k) {
            text += std::to_string(l) + " " + std::to_string(k) + "\n";
            const std::vector<double>& block = blocks[size_t(k)][size_t(l)];
            for (size_t i = 0; i < block.size(); ++i) {
                // The precision comes from digits: 17 preserves each double, while 8 moves an
                // entry below 1 in magnitude by at most about 5e-9.
                std::snprintf(number, sizeof(number), "%.*g ", digits,
                              change(l, k, int(i), block[i]));
                text += number;
            }
            text += '\n';
        }
    return text;
}

// The change that alters nothing, for tests that need a valid table as text.
double unchanged(int, int, int, double v) {
    return v;
}

} // namespace

// Every block of a rotation table is orthogonal; a table that is not is
// refused with the band and the polar sample, and one printed with eight
// significant digits is not.
TEST_F(RotationTable, RefusesBlocksThatAreNotRotations) {
    const std::string path = tempPath("checked.txt");
    writeFile(path, tableText(8, unchanged));
    ASSERT_TRUE(initializeReflectance(path.c_str(), nullptr));
    // Without this the cases below would find a table loaded, and initializeReflectance would
    // return true without reading their files.
    finalizeReflectance();

    struct Case {
        const char* name;
        int band, sample;
        std::function<double(int, int, int, double)> change;
    };
    // Band 7 has 15 x 15 blocks: number 15 r + c is row m1 = r - 7.
    const Case cases[] = {
        {"five numbers of one row", 7, 42,
         [](int l, int k, int i, double v) {
             // Row 10 is m1 = 3 and holds numbers 150 to 164. Those divisible by 3 are 150, 153,
             // 156, 159 and 162, the five of the case's name.
             return l == 7 && k == 42 && i / 15 == 10 && i % 3 == 0 ? v + 0.05 : v;
         }},
        {"one number a little", 20, 99,
         [](int l, int k, int i, double v) {
             // Band 20 has 41 x 41 blocks, so number 800 = 41 * 19 + 21 is row m1 = -1, column m2
             // = 1. An error of 1e-4 in one entry is enough for a refusal, far above what printing
             // eight digits causes.
             return l == 20 && k == 99 && i == 800 ? v + 1e-4 : v;
         }},
        {"a zero on the diagonal", 1, 0,
         [](int l, int k, int i, double v) { return l == 1 && k == 0 && i == 4 ? 0.0 : v; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, tableText(17, c.change));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(initializeReflectance(path.c_str(), nullptr));
        const std::string out = testing::internal::GetCapturedStdout();
        // The text after the colon is not compared; the band and the sample are what the message
        // must get right.
        const std::string named = "Reason: band " + std::to_string(c.band) +
                                  " is not a rotation at polar sample " + std::to_string(c.sample) +
                                  ": ";
        EXPECT_NE(out.find(named), std::string::npos) << out;
        EXPECT_FALSE(isReflectanceInitialized());
    }
}

// An orthogonal block may still be the wrong one: a reflection, or the
// rotation of another sample. Each block must be the rotation about +y by
// its sample's angle; a table where one is not is refused naming the band and
// the sample, and what the block is instead.
TEST_F(RotationTable, RefusesBlocksThatAreNotTheRotationOfTheirSample) {
    const std::string path = tempPath("wrong.txt");
    // Gives a whole block, since a change is handed one number at a time and the swap and the
    // transpose need numbers from elsewhere.
    auto block = [](int l, int k) {
        std::vector<std::vector<double>> bands;
        sh::computeRotationBlocks(k * sh::kPiOver100, l, bands);
        return bands[size_t(l)];
    };
    struct Case {
        const char* name;
        int band, sample;
        const char* what;
        std::function<double(int, int, int, double)> change;
    };
    // These changes keep the rows orthonormal, so a test of orthogonality alone would accept them.
    // Negating one row of a rotation turns its determinant from 1 to -1; band 0 is a 1 x 1 block,
    // where the same happens to its single number.
    const Case cases[] = {
        // Band 3 has 7 x 7 blocks: number 7 r + c is row m1 = r - 3.
        {"a row negated", 3, 10, "it is a reflection (determinant -1)",
         [](int l, int k, int i, double v) { return l == 3 && k == 10 && i / 7 == 3 ? -v : v; }},
        // Band 5 has 11 x 11 blocks; sample 1 is compared entry by entry.
        {"a row negated at sample 1", 5, 1, "it is a reflection (determinant -1)",
         [](int l, int k, int i, double v) { return l == 5 && k == 1 && i / 11 == 2 ? -v : v; }},
        {"band 0 negated", 0, 64, "it is a reflection (determinant -1)",
         [](int l, int k, int, double v) { return l == 0 && k == 64 ? -v : v; }},
        {"two blocks swapped", 4, 20, "it is that of polar sample 21",
         [&](int l, int k, int i, double v) {
             // 41 - k exchanges the two samples: 20 gets the block of 21 and 21 that of 20. Sample
             // 20 comes first in the file and is the one named.
             return l == 4 && (k == 20 || k == 21) ? block(4, 41 - k)[size_t(i)] : v;
         }},
        // The transpose: the rotation by minus the angle, which is no sample's.
        {"a block transposed", 2, 30, "entry m1 = ",
         [&](int l, int k, int i, double v) {
             // Number i is row i / 5, column i % 5, and is replaced by the number with row and
             // column exchanged: i = 1 takes number 5. The determinant stays 1 and no sample
             // matches, so the reason quotes an entry instead.
             return l == 2 && k == 30 ? block(2, 30)[size_t(i % 5 * 5 + i / 5)] : v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, tableText(17, c.change));
        testing::internal::CaptureStdout();
        std::string reason;
        EXPECT_FALSE(initializeReflectance(path.c_str(), nullptr, &reason));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string named = "band " + std::to_string(c.band) +
                                  " is not the rotation of polar sample " +
                                  std::to_string(c.sample) + " (by " + std::to_string(c.sample) +
                                  " pi/100 about +y): " + c.what;
        // The reason must begin with this text; details may follow it. The same reason must then
        // appear in the printed message, so the caller and the log are told the same.
        EXPECT_EQ(reason.rfind(named, 0), 0u) << reason;
        EXPECT_NE(out.find("Reason: " + reason + ".\n"), std::string::npos) << out;
        EXPECT_FALSE(isReflectanceInitialized());
    }
}

// The two integers before each block are its band and polar sample, read with
// a range check: an integer too large for any type used to pass.
TEST_F(RotationTable, HeadersMustNameTheirBlock) {
    const std::string good = tableText(17, unchanged);
    // The first match is the header of band 0, sample 1, just after the one-number block of sample
    // 0. The last case below replaces its three characters with 0 2, leaving the rest of the table
    // valid.
    const size_t second = good.find("0 1\n");
    ASSERT_NE(second, std::string::npos);
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // 18446744073709551616 is 2 to the 64th, which would become 0, the expected sample, if it
    // wrapped in 64 bits. In the negative case -0 passes as band 0, so the refusal falls on the -1
    // at byte 3.
    const Case cases[] = {
        {"huge", "0 99999999999999999999 1",
         "block header '99999999999999999999' at byte 2 is "
         "not polar sample 0"},
        {"wraps to 0", "0 18446744073709551616 1",
         "block header '18446744073709551616' at byte 2 is not polar sample 0"},
        {"band", "5 0 1", "block header '5' at byte 0 is not band 0"},
        {"negative", "-0 -1 1", "block header '-1' at byte 3 is not polar sample 0"},
        {"swapped headers", good.substr(0, second) + "0 2" + good.substr(second + 3),
         "is not polar sample 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        std::vector<double> table(size_t(sh::kRotationTableSize));
        EXPECT_FALSE(
            sh::parseRotationTable(table.data(), c.text.data(), c.text.size(), nullptr, &reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// A valid table has a known size: a larger file (a sparse one of 3 GB here,
// costing no disk) is refused before it is read, in a child whose address
// space may grow by 64 MiB only.
TEST_F(RotationTable, AFileLargerThanAnyTableIsRefusedBeforeItIsRead) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const std::string path = tempPath("huge.txt");
    writeFile(path, tableText(17, unchanged));
    // Extends the file to 3 GiB with a hole that reads as zero bytes. The valid table stays at its
    // start, so a reader that ignored the size and stopped after the last number would load it,
    // which the child reports as 2.
    ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
    // Allocated before the size is measured and before the fork, so the table does not use up the
    // child's allowance.
    std::vector<double> table(size_t(sh::kRotationTableSize));
    long pages = 0;
    // The first field of statm is the total size of the process's address space in pages, the
    // quantity RLIMIT_AS bounds.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    ASSERT_GT(pages, 0);
    // The limit applies to the child alone, so the remaining tests run without it. The child
    // reports through its exit code, because a failed expectation recorded there would not reach
    // the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends a child that hangs: the signal kills it after 60 seconds, and the parent's
        // WIFEXITED check then fails.
        alarm(60);
        // The present size in bytes plus 64 MiB, a 48th of the file's length, so reading the whole
        // file into memory cannot succeed.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        int status = 3;
        try {
            std::string reason;
            if (sh::readRotationTable(table.data(), path.c_str(), nullptr, &reason))
                status = 2;
            else
                status = reason == "the file is larger than a rotation table can be (at most " +
                                       std::to_string(sh::kLargestRotationTableBytes) + " bytes)"
                             ? 0
                             : 4;
        } catch (const std::bad_alloc&) {
            status = 5;
        }
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which could otherwise print pending output twice.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: loaded, 4: another reason, 5: out of memory";
    std::remove(path.c_str());
}
