// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The split-sum DFG table: its quadrature against one four times finer, against
// an independent integral over the light direction, the mirror limit, and a
// small table read back texel by texel for any thread count.
#include <lumImage/host/MathConstants.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/DfgTable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lighting/DfgTableShipped.h"
#include "sh/GaussLegendre.h"

using namespace lumImage;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

using numbers::kPi;

/// The three integrals taken over the light direction l instead of the half
/// vector: Gauss-Legendre over cos(theta_l) in [0, 1] and the azimuth, n x n
/// nodes, with Filament's D and V written out again. The integrand is smooth
/// over the hemisphere, and resolved by the nodes for lobes this wide.
DfgValue integrateOverLight(double mu, double roughness, int n) {
    const double a = roughness * roughness, a2 = a * a;
    const sh::GaussLegendreRule rule = sh::gaussLegendreRule(n);
    const double vx = std::sqrt(1.0 - mu * mu), vz = mu;
    DfgValue out;
    for (int i = 0; i < n; ++i) {
        const double NoL = 0.5 + 0.5 * rule.x[size_t(i)];
        const double sl = std::sqrt(1.0 - NoL * NoL);
        for (int k = 0; k < n; ++k) {
            const double phi = kPi + kPi * rule.x[size_t(k)];
            // The mirror direction at phi = 0 and 2 pi, where the nodes crowd.
            const double lx = -sl * std::cos(phi), ly = sl * std::sin(phi), lz = NoL;
            double hx = vx + lx, hy = ly, hz = vz + lz;
            const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
            hx /= len, hy /= len, hz /= len;
            const double VoH = vx * hx + vz * hz;
            const double f = (hz * a2 - hz) * hz + 1.0;
            const double D = a2 / (kPi * f * f);
            const double V = 0.5 / (NoL * std::sqrt((-mu * a2 + mu) * mu + a2) +
                                    mu * std::sqrt((-NoL * a2 + NoL) * NoL + a2));
            const double Fc = std::pow(1.0 - VoH, 5.0);
            const double w = 0.5 * rule.w[size_t(i)] * kPi * rule.w[size_t(k)] * D * V * NoL;
            out.scale += w * (1.0 - Fc);
            out.bias += w * Fc;
            out.multiscatter += w;
        }
    }
    return out;
}

/// The largest of the three differences.
double worstOf(const DfgValue& a, const DfgValue& b) {
    return std::max({std::fabs(a.scale - b.scale), std::fabs(a.bias - b.bias),
                     std::fabs(a.multiscatter - b.multiscatter)});
}

} // namespace

TEST(DfgTable, TheRuleIsWithin1e5OfOneFourTimesFiner) {
    DfgRule fine;
    fine.panelNodes = 48;
    fine.azimuthNodes = 96;
    fine.innermostPanel = 0.125 / 8;
    // The texel centres of a 16-texel table, and the ends of a 128-texel one.
    std::vector<double> grid;
    for (int i = 0; i < 16; ++i)
        grid.push_back((i + 0.5) / 16);
    grid.push_back(0.5 / 128);
    grid.push_back(127.5 / 128);
    double worst = 0.0;
    for (double mu : grid) {
        for (double r : grid) {
            const double err = worstOf(evaluateDfg(mu, r), evaluateDfg(mu, r, fine));
            worst = std::max(worst, err);
            ASSERT_LT(err, 1e-5) << "n.v " << mu << " roughness " << r;
        }
    }
    RecordProperty("worst", testing::PrintToString(worst));
}

TEST(DfgTable, AgreesWithAnIntegralOverTheLightDirection) {
    for (double r : {0.45, 0.7, 1.0}) {
        for (double mu : {0.05, 0.3, 0.6, 0.95}) {
            const DfgValue ours = evaluateDfg(mu, r);
            const DfgValue theirs = integrateOverLight(mu, r, 600);
            EXPECT_LT(worstOf(ours, theirs), 1e-5)
                << "n.v " << mu << " roughness " << r << ": scale " << ours.scale << " vs "
                << theirs.scale << ", bias " << ours.bias << " vs " << theirs.bias << ", albedo "
                << ours.multiscatter << " vs " << theirs.multiscatter;
        }
    }
}

TEST(DfgTable, ASmoothSurfaceReflectsSchlicksFresnelOfTheView) {
    // Roughness 0 is the mirror itself; the smoothest row of a 128 table
    // (alpha 1.5e-5) is within 1e-4 of it.
    for (double mu : {0.5 / 128, 0.1, 0.5, 127.5 / 128}) {
        const double Fc = std::pow(1.0 - mu, 5.0);
        const DfgValue mirror = evaluateDfg(mu, 0.0);
        EXPECT_NEAR(mirror.scale, 1.0 - Fc, 1e-15);
        EXPECT_NEAR(mirror.bias, Fc, 1e-15);
        EXPECT_EQ(mirror.multiscatter, 1.0);
        const DfgValue smooth = evaluateDfg(mu, 0.5 / 128);
        EXPECT_NEAR(smooth.scale, 1.0 - Fc, 1e-4) << mu;
        EXPECT_NEAR(smooth.bias, Fc, 1e-4) << mu;
        EXPECT_NEAR(smooth.multiscatter, 1.0, 1e-4) << mu;
    }
}

TEST(DfgTable, ATableHoldsTheIntegralsAtItsTexelCentresForAnyThreadCount) {
    lumUtil::ThreadPool& pool = lumUtil::ThreadPool::get();
    const int threads = pool.threadCount();
    const int size = 12;
    RgbImage one, many;
    pool.setThreadCount(1);
    computeDfgTable(size, one);
    pool.setThreadCount(5);
    computeDfgTable(size, many);
    pool.setThreadCount(threads);
    ASSERT_EQ(one.width, size);
    ASSERT_EQ(one.height, size);
    EXPECT_EQ(std::memcmp(one.pixels, many.pixels, one.pixelCount() * sizeof(one.pixels[0])), 0);
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            const DfgValue v = evaluateDfg((i + 0.5) / size, (j + 0.5) / size);
            const FloatPixel3<float>& p = one(i, j);
            EXPECT_EQ(p.r, float(v.scale)) << i << " " << j;
            EXPECT_EQ(p.g, float(v.bias)) << i << " " << j;
            EXPECT_EQ(p.b, float(v.multiscatter)) << i << " " << j;
            // The albedo splits into the two Fresnel factors and never exceeds 1.
            EXPECT_NEAR(p.b, p.r + p.g, 1e-6) << i << " " << j;
            EXPECT_GT(p.g, 0.0f) << i << " " << j;
            EXPECT_LE(p.b, 1.0f) << i << " " << j;
        }
    }
}

TEST(DfgTable, TheShippedTableIsTheIntegralItStandsFor) {
    // The 128 table comes from a copy in the sources: it must hold what the
    // quadrature gives now. Where it does not (the rule or the integrand
    // changed), the test writes the new copy to put in its place.
    RgbImage shipped, integrated;
    computeDfgTable(kShippedDfgSize, shipped);
    integrateDfgTable(kShippedDfgSize, integrated);
    ASSERT_EQ(shipped.pixelCount(), integrated.pixelCount());
    if (std::memcmp(shipped.pixels, integrated.pixels,
                    shipped.pixelCount() * sizeof(shipped.pixels[0])) == 0)
        return;
    const std::string path = std::string(LUMIMAGE_BINARY_DIR) + "/DfgTable128.inc";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(
        "// lumImage: image-based lighting library. Licensed under the MIT licence.\n"
        "//\n"
        "// The 128 x 128 DFG table of computeDfgTable, as the bits of its floats (scale,\n"
        "// bias, multiscatter per texel, row j = 0 first), made by integrateDfgTable with\n"
        "// the default rule. tests/lighting/DfgTableTest.cpp integrates it again and,\n"
        "// where the bits differ, writes the new copy of this file into the build folder.\n",
        f);
    const float* values = &integrated.pixels[0].r;
    for (size_t i = 0; i < 3 * integrated.pixelCount(); ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, values + i, sizeof(bits));
        std::fprintf(f, "%s0x%08x,", i % 8 == 0 ? (i > 0 ? "\n" : "") : " ", unsigned(bits));
    }
    std::fputs("\n", f);
    std::fclose(f);
    FAIL() << "the shipped DFG table differs from its integral: copy " << path
           << " to src/lighting/DfgTable128.inc";
}
