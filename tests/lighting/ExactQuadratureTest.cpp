// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The exact quadrature: its rules, its working map, its specular maps against
// a brute-force convolution of the full-resolution probes, the band window
// and the rule's persistence.
#include "sh/ExactQuadrature.h"
#include "ExrProbe.h"
#include "LightingTestUtil.h"
#include "host/ParallelFor.h"
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/PacketFile.h>
#include <lumImage/sh/RotationTable.h>
#include <lumImage/sh/SHBasis.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <random>

using namespace lumImage;
using lighttest::kPi;

namespace {

using Map = TypedImage<FloatPixel3<float>>;

double integratePolar(const std::vector<double>& w, const std::vector<double>& theta,
                      const std::function<double(double)>& g) {
    double s = 0.0;
    for (size_t k = 0; k < w.size(); ++k)
        s += w[k] * g(theta[k]);
    return s;
}

// The real basis function (l, m) of the library at (theta, phi), from the
// Legendre values P of theta.
double realY(const double (&P)[21][21], int l, int m, double phi) {
    const int am = std::abs(m);
    const double az = m > 0 ? std::sqrt(2.0) * std::cos(am * phi)
                            : (m < 0 ? std::sqrt(2.0) * std::sin(am * phi) : 1.0);
    return P[l][am] * az;
}

} // namespace

// Both polar rules integrate every product of two basis functions of bands
// 0 ... 20 (polynomials of degree 40 in cos theta) exactly, as the rectangle
// rule on the same grid does not.
TEST(ExactRules, PolarWeightsIntegrateProductsOfTheBandsExactly) {
    std::vector<double> centre(100), pole(100);
    for (int k = 0; k < 100; ++k) {
        centre[size_t(k)] = (k + 0.5) * kPi / 100;
        pole[size_t(k)] = k * kPi / 100;
    }
    struct Case {
        const char* name;
        const std::vector<double>& theta;
        const std::vector<double>& w;
    } cases[] = {{"pixel centres", centre, sh::centreGridWeights(100)},
                 {"pole grid", pole, sh::poleGridWeights()}};
    for (const Case& c : cases) {
        double worst = 0.0, worstRectangle = 0.0;
        for (int m = 0; m <= 20; m += 3)
            for (int l1 = m; l1 <= 20; ++l1)
                for (int l2 = m; l2 <= 20; l2 += 2) {
                    auto g = [&](double t) {
                        double P[21][21];
                        sh::legendreValues(t, P);
                        return 2.0 * kPi * P[l1][m] * P[l2][m];
                    };
                    const double expected = l1 == l2 ? 1.0 : 0.0;
                    worst = std::max(worst, std::fabs(integratePolar(c.w, c.theta, g) - expected));
                    double rect = 0.0;
                    for (double t : c.theta)
                        rect += g(t) * std::sin(t) * kPi / 100;
                    worstRectangle = std::max(worstRectangle, std::fabs(rect - expected));
                }
        EXPECT_LT(worst, 1e-12) << c.name;
        EXPECT_GT(worstRectangle, 1e-5) << c.name;
        // A polynomial of degree 99 in cos theta: still exact.
        const double p99 = integratePolar(c.w, c.theta, [](double t) {
            const double x = std::cos(t);
            return std::pow(x, 98) + std::pow(x, 99);
        });
        EXPECT_NEAR(p99, 2.0 / 99.0, 1e-12) << c.name;
    }
}

// A map that holds a band-limited function at its pixel centres gives back
// its coefficients: the grid, the azimuth origin and the signs of the sine
// terms are those of the evaluation.
TEST(ExactRules, LightProjectionRecoversBandLimitedMapsAndEvaluatesThemBack) {
    LightCoeffs expected(20);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int k = 0; k < 441; ++k)
        expected.coeffs[k] = FloatPixel3<double>(uniform(random), uniform(random), uniform(random));
    std::vector<std::array<std::array<double, 21>, 21>> rows(100);
    for (int y = 0; y < 100; ++y) {
        double P[21][21];
        sh::legendreValues((y + 0.5) * kPi / 100, P);
        for (int l = 0; l <= 20; ++l)
            for (int m = 0; m <= 20; ++m)
                rows[size_t(y)][size_t(l)][size_t(m)] = P[l][m];
    }
    lum::Reference<Image> image(lighttest::makeImage(200, 100, [&](int x, int y) {
        const double phi = (x + 0.5) * 2 * kPi / 200;
        double P[21][21];
        for (int l = 0; l <= 20; ++l)
            for (int m = 0; m <= 20; ++m)
                P[l][m] = rows[size_t(y)][size_t(l)][size_t(m)];
        double v[3] = {0, 0, 0};
        for (int l = 0; l <= 20; ++l)
            for (int m = -l; m <= l; ++m) {
                const double Y = realY(P, l, m, phi);
                for (int c = 0; c < 3; ++c)
                    v[c] += expected.coeffs[coeffIndex(l, m)][c] * Y;
            }
        return FloatPixel3<float>(float(v[0]), float(v[1]), float(v[2]));
    }));
    const Map& map = typed<FloatPixel3<float>>(*image);
    LightCoeffs got(20);
    sh::computeExactLightCoeffs(map, got);
    double worst = 0.0;
    for (int k = 0; k < 441; ++k)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(got.coeffs[k][c] - expected.coeffs[k][c]));
    EXPECT_LT(worst, 1e-5); // the map stores floats

    // Unit scales evaluate the map back at the same pixel centres.
    sh::BandScales ones;
    for (auto& s : ones.s)
        s = FloatPixel3<double>(1.0, 1.0, 1.0);
    Map back;
    sh::computeExactSpecularMap(got, ones, 200, 100, back, true);
    double err = 0.0, norm = 0.0;
    for (size_t i = 0; i < map.pixelCount(); ++i)
        for (int c = 0; c < 3; ++c) {
            err = std::max(err, std::fabs(double(back.pixels[i][c]) - double(map.pixels[i][c])));
            norm = std::max(norm, std::fabs(double(map.pixels[i][c])));
        }
    EXPECT_LT(err, 1e-5 * norm);
}

// Seen from the pole a reflection map reads the column q = 0 of the rotation
// table, and that column is the basis itself, sqrt(4 pi / (2l + 1)) times
// the real polar factor: so the exact path evaluates it at the pixel centres,
// where the table has no samples.
TEST(ExactRules, ZonalRotationColumnIsTheBasis) {
    ASSERT_TRUE(initializeReflectance(lighttest::rotationTable().c_str(), nullptr));
    const SHContext context = SHContext::current();
    const double* column = context.zonalRotationData();
    ASSERT_NE(column, nullptr);
    double worst = 0.0;
    for (int k = 0; k < 100; k += 9) {
        double P[21][21];
        sh::legendreValues(k * kPi / 100, P);
        for (int l = 0; l <= 20; ++l)
            for (int m = -l; m <= l; ++m) {
                const double expected =
                    m < 0 ? 0.0
                          : std::sqrt(4 * kPi / (2 * l + 1)) * (m ? std::sqrt(2.0) : 1.0) * P[l][m];
                worst = std::max(worst, std::fabs(column[k * 441 + coeffIndex(l, m)] - expected));
            }
    }
    EXPECT_LT(worst, 1e-12);
}

// Funk-Hecke scales of the normalised Phong lobe (n + 1)/(2 pi) x^n:
// Lambda_0 = 1, Lambda_1 = (n + 1)/(n + 2), Lambda_2 = n / (n + 3),
// for smooth and for very sharp lobes; and the sampled path (exact weights)
// agrees with the lobe for a lobe it can resolve.
TEST(ExactRules, LobeScalesMatchClosedFormsAndTheSampledPath) {
    for (int n : {1, 8, 32, 1000, 100000}) {
        const PhongReflectance phong(n);
        sh::BandScales s;
        sh::lobeBandScales([&](double x) { return phong.lobe(x); }, s);
        const double dn = n;
        EXPECT_NEAR(s.s[0].r, 1.0, 1e-12) << n;
        EXPECT_NEAR(s.s[1].r, (dn + 1) / (dn + 2), 1e-12) << n;
        EXPECT_NEAR(s.s[2].r, dn / (dn + 3), 1e-12) << n;
        EXPECT_EQ(s.s[5].r, s.s[5].b);
    }

    // Phong 8 through its 100 x 100 x 200 sample table.
    const PhongReflectance phong(8);
    const unsigned dims[3] = {100, 100, 200};
    std::unique_ptr<BrdfArray> samples(new BrdfArray(dims));
    FloatPixel3<double> norm(0, 0, 0);
    phong.sampleBrdf(*samples, norm);
    const unsigned cdims[3] = {21, 21, 21};
    std::unique_ptr<BrdfArray> coeffs(new BrdfArray(cdims));
    sh::computeExactBrdfCoeffs(*samples, *coeffs, 10);
    sh::BandScales sampled, lobe;
    sh::brdfBandScales(*coeffs, sampled);
    sh::lobeBandScales([&](double x) { return phong.lobe(x); }, lobe);
    for (int l = 0; l <= 20; ++l)
        EXPECT_NEAR(sampled.s[l].g, lobe.s[l].g, 2e-3) << "band " << l;
    // Outgoing bands above 0 integrate to nothing for a lobe: exactly so.
    for (int p = 1; p <= 10; ++p)
        EXPECT_NEAR((*coeffs)[4][size_t(p)][0].r, 0.0, 1e-12) << "p " << p;
}

// The exact reduction is the solid-angle-weighted mean of what each result
// pixel covers: block means for a whole multiple, the total power kept for
// any other size, a constant kept constant.
TEST(ExactWorkingMap, ReductionIsTheSolidAngleWeightedAreaMean) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0.0f, 10.0f);
    lum::Reference<Image> big(lighttest::makeImage(1000, 500, [&](int, int) {
        return FloatPixel3<float>(uniform(random), uniform(random), uniform(random));
    }));
    const Map& src = typed<FloatPixel3<float>>(*big);
    lum::Reference<Image> reducedImage(reduceLatLongExactly(src, 200, 100));
    const Map& reduced = typed<FloatPixel3<float>>(*reducedImage);
    double worst = 0.0;
    for (int i = 0; i < 100; i += 7)
        for (int j = 0; j < 200; j += 13) {
            double sum = 0.0, area = 0.0;
            for (int y = 5 * i; y < 5 * i + 5; ++y) {
                const double w = std::cos(kPi * y / 500) - std::cos(kPi * (y + 1) / 500);
                for (int x = 5 * j; x < 5 * j + 5; ++x) {
                    sum += w * src(x, y).g;
                    area += w;
                }
            }
            worst = std::max(worst, std::fabs(reduced(j, i).g - sum / area) / (sum / area));
        }
    EXPECT_LT(worst, 1e-6);

    auto power = [](const Map& m) {
        double p = 0.0;
        for (int y = 0; y < m.height; ++y) {
            const double w = std::cos(kPi * y / m.height) - std::cos(kPi * (y + 1) / m.height);
            for (int x = 0; x < m.width; ++x)
                p += w / m.width * m(x, y).r;
        }
        return p;
    };
    for (int size : {1024, 300, 64}) {
        lum::Reference<Image> other(lighttest::makeImage(size, size / 2, [&](int, int) {
            return FloatPixel3<float>(uniform(random), 1.0f, 0.0f);
        }));
        lum::Reference<Image> r(reduceLatLongExactly(typed<FloatPixel3<float>>(*other), 200, 100));
        const Map& m = typed<FloatPixel3<float>>(*r);
        EXPECT_NEAR(power(m), power(typed<FloatPixel3<float>>(*other)), 1e-6 * power(m)) << size;
        for (size_t i = 0; i < m.pixelCount(); ++i)
            ASSERT_NEAR(m.pixels[i].g, 1.0f, 1e-6f) << size;
    }
}

namespace {

// Directions and weights of a latitude-longitude map's pixels in the world
// frame of the library's maps (coordToDir at the pixel centres), radiance
// times exact solid angle, as floats laid out for a vectorised sum.
struct Samples {
    std::vector<float> x, y, z, r, g, b;
    std::vector<size_t> rowStart; // rows of the map, for skipping unreachable ones
};

Samples samplesOf(const Map& map) {
    Samples s;
    lum::Reference<Image> shell(new Map());
    typed<FloatPixel3<float>>(*shell).allocate(map.width, map.height);
    LatLongMap geometry(map.width, map.height);
    for (int y = 0; y < map.height; ++y) {
        s.rowStart.push_back(s.x.size());
        const double omega = 2 * kPi / map.width * 2 * std::sin(kPi * (y + 0.5) / map.height) *
                             std::sin(kPi / (2 * map.height));
        for (int x = 0; x < map.width; ++x) {
            lumLinear::VectorFlt d;
            geometry.coordToDir(pixelCentre(x, map.invWidth), pixelCentre(y, map.invHeight), d);
            s.x.push_back(d.x);
            s.y.push_back(d.y);
            s.z.push_back(d.z);
            s.r.push_back(float(map(x, y).r * omega));
            s.g.push_back(float(map(x, y).g * omega));
            s.b.push_back(float(map(x, y).b * omega));
        }
        while ((s.x.size() - s.rowStart.back()) % 8)
            for (auto* v : {&s.x, &s.y, &s.z, &s.r, &s.g, &s.b})
                v->push_back(0.0f);
    }
    s.rowStart.push_back(s.x.size());
    return s;
}

constexpr int kExponents[] = {1, 8, 32, 33};
constexpr int kNumExponents = 4;

// sum over samples of L dOmega lobe(r . w) for the normalised Phong lobes of
// kExponents, at direction r: rows whose every direction lies 90 degrees or
// more from r are skipped; each row is summed in float lanes and added in
// double.
void phongSums(const Samples& s, const float r[3], double out[kNumExponents][3]) {
    for (int e = 0; e < kNumExponents; ++e)
        out[e][0] = out[e][1] = out[e][2] = 0.0;
    const double rz = r[2], rs = std::sqrt(std::max(0.0, 1.0 - rz * rz));
    for (size_t row = 0; row + 1 < s.rowStart.size(); ++row) {
        const size_t begin = s.rowStart[row], end = s.rowStart[row + 1];
        if (begin == end)
            continue;
        const double z = s.z[begin], zs = std::sqrt(std::max(0.0, 1.0 - z * z));
        if (rz * z + rs * zs <= 0.0)
            continue;
        float acc[kNumExponents][3][8] = {};
        for (size_t k = begin; k < end; k += 8)
            for (int lane = 0; lane < 8; ++lane) {
                const size_t i = k + size_t(lane);
                float c = r[0] * s.x[i] + r[1] * s.y[i] + r[2] * s.z[i];
                c = c > 0.0f ? c : 0.0f;
                const float c2 = c * c, c4 = c2 * c2, c8 = c4 * c4, c16 = c8 * c8, c32 = c16 * c16;
                const float w[kNumExponents] = {c, c8, c32, c32 * c};
                for (int e = 0; e < kNumExponents; ++e) {
                    acc[e][0][lane] += w[e] * s.r[i];
                    acc[e][1][lane] += w[e] * s.g[i];
                    acc[e][2][lane] += w[e] * s.b[i];
                }
            }
        for (int e = 0; e < kNumExponents; ++e)
            for (int c = 0; c < 3; ++c) {
                double t = 0.0;
                for (int lane = 0; lane < 8; ++lane)
                    t += acc[e][c][lane];
                out[e][c] += t;
            }
    }
    for (int e = 0; e < kNumExponents; ++e)
        for (int c = 0; c < 3; ++c)
            out[e][c] *= (kExponents[e] + 1) / (2 * kPi);
}

// The brute-force Phong maps of `samples` at the pixel centres of a 200 x 100
// map, for the pixels with keep(x, y); others stay 0.
std::vector<Map> bruteForce(const Samples& samples, const std::function<bool(int, int)>& keep) {
    std::vector<Map> maps(kNumExponents);
    for (Map& m : maps) {
        m.allocate(200, 100);
        std::fill(m.pixels, m.pixels + m.pixelCount(), FloatPixel3<float>(0, 0, 0));
    }
    LatLongMap geometry(200, 100);
    lumUtil::parallelFor(200 * 100, [&](int first, int last) {
        for (int p = first; p < last; ++p) {
            const int x = p % 200, y = p / 200;
            if (!keep(x, y))
                continue;
            lumLinear::VectorFlt d;
            geometry.coordToDir(pixelCentre(x, 1.0f / 200), pixelCentre(y, 1.0f / 100), d);
            const float r[3] = {d.x, d.y, d.z};
            double sums[kNumExponents][3];
            phongSums(samples, r, sums);
            for (int e = 0; e < kNumExponents; ++e)
                maps[size_t(e)].pixels[p] =
                    FloatPixel3<float>(float(sums[e][0]), float(sums[e][1]), float(sums[e][2]));
        }
    });
    return maps;
}

// Relative RMS difference over the pixels with keep(x, y), of `a` against `b`
// read at column x + shift, mirrored or flipped as asked.
double relativeRms(const Map& a, const Map& b, const std::function<bool(int, int)>& keep,
                   int shift = 0, bool mirrorX = false, bool flipY = false) {
    double num = 0.0, den = 0.0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            if (!keep(x, y))
                continue;
            int bx = mirrorX ? 199 - x : x;
            bx = (bx + shift + 200) % 200;
            const int by = flipY ? 99 - y : y;
            for (int c = 0; c < 3; ++c) {
                const double d = double(a(x, y)[c]) - double(b(bx, by)[c]);
                num += d * d;
                den += double(b(bx, by)[c]) * double(b(bx, by)[c]);
            }
        }
    return std::sqrt(num / den);
}

class ExactAccuracy : public testing::TestWithParam<const char*> {};

} // namespace

// The exact path against the brute-force convolution of the full-resolution
// probe at the map's pixel centres, on a subset of 1 in 16 pixels (every
// fourth column and row: 1250 pixels, all three maps compared on the same
// pixels). The floor is the brute-force convolution of the exact 200 x 100
// reduction, the best a working map of that size can do; the exact maps stay
// within 0.3 percentage points of it.
TEST_P(ExactAccuracy, PhongMapsAreWithinTheFloorOfTheWorkingMap) {
    lighttest::useRotationTable();
    lum::Reference<Image> probe(lighttest::loadProbe(GetParam()));
    ASSERT_TRUE(probe) << "cannot read " << lighttest::probePath(GetParam());
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Map*>(probe.get()), error);
    ASSERT_TRUE(ibl.haveUsableLightProbe());
    ImageBasedLighting rectangle(ibl);
    ibl.setQuadrature(Quadrature::kExact);

    const auto subset = [](int x, int y) { return x % 4 == 1 && y % 4 == 2; };
    const auto all = [](int, int) { return true; };
    const std::vector<Map> truth = bruteForce(samplesOf(typed<FloatPixel3<float>>(*probe)), subset);
    lum::Reference<Image> reduced(
        reduceLatLongExactly(typed<FloatPixel3<float>>(*probe), 200, 100));
    const std::vector<Map> floor = bruteForce(samplesOf(typed<FloatPixel3<float>>(*reduced)), all);

    for (int e = 0; e < kNumExponents; ++e) {
        const int n = kExponents[e];
        PhongReflectance phong(n);
        EnvironmentMap* map = ibl.getSpecularMap(phong, nullptr);
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->type, EnvironmentMap::kLatLong);
        const Map& exact = typed<FloatPixel3<float>>(*map->image);
        ASSERT_EQ(exact.width, 200);
        ASSERT_EQ(exact.height, 100);
        const double err = relativeRms(exact, truth[size_t(e)], subset);
        const double floorErr = relativeRms(floor[size_t(e)], truth[size_t(e)], subset);
        testing::internal::CaptureStdout();
        EnvironmentMap* stated = rectangle.getSpecularMap(phong, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(stated, nullptr);
        const double statedErr =
            relativeRms(typed<FloatPixel3<float>>(*stated->image), truth[size_t(e)], subset);
        // The frames: against the floor map mirrored, flipped or turned the
        // exact map is off by the probe's contrast; a column either way is
        // worse than none.
        const Map& f = floor[size_t(e)];
        const double vsFloor = relativeRms(exact, f, all);
        const double mirrored = relativeRms(exact, f, all, 0, true, false);
        const double flipped = relativeRms(exact, f, all, 0, false, true);
        const double halfTurn = relativeRms(exact, f, all, 100);
        const double over = relativeRms(exact, f, all, 1), back = relativeRms(exact, f, all, -1);
        std::printf("[ %-9s ] Phong %2d: exact %.3f %%, floor %.3f %%, rectangle %.3f %%; vs "
                    "floor %.3f %%, mirrored %.2f %%, flipped %.2f %%, half a turn %.2f %%, a "
                    "column over %.3f %%, back %.3f %%\n",
                    GetParam(), n, 100 * err, 100 * floorErr, 100 * statedErr, 100 * vsFloor,
                    100 * mirrored, 100 * flipped, 100 * halfTurn, 100 * over, 100 * back);
        EXPECT_LE(err, floorErr + 0.003) << "Phong " << n;
        EXPECT_LT(err, statedErr) << "Phong " << n;
        // A single-level prefiltering tool's Phong-33 maps are 1.41 % (soft
        // outdoor light) and 2.66 % (low sun) off on these probes.
        if (n == 33) {
            EXPECT_LT(err, 0.0141);
        }
        EXPECT_GT(mirrored, 10 * vsFloor) << "Phong " << n;
        EXPECT_GT(flipped, 10 * vsFloor) << "Phong " << n;
        EXPECT_GT(halfTurn, 10 * vsFloor) << "Phong " << n;
        EXPECT_GT(over, vsFloor) << "Phong " << n;
        EXPECT_GT(back, vsFloor) << "Phong " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(RealProbes, ExactAccuracy,
                         testing::Values("city", "courtyard", "forest", "studio", "sunset"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

namespace {

// Phong, but not a lobe to the exact quadrature: its map goes through the
// sample table with exact weights.
class SampledPhong : public PhongReflectance {
public:
    explicit SampledPhong(int n) : PhongReflectance(n) {}
    bool samplesAreLobe() const override { return false; }
};

lum::Reference<Image> latLongProbe() {
    return lum::Reference<Image>(lighttest::makeProbe(512, 256));
}

} // namespace

// The general path (sample table, exact weights) gives the map of the lobe
// path to the table's resolution; a cross probe goes through a panorama and
// the same reduction, and lands where the latitude-longitude probe does.
TEST(ExactLighting, SampledPathAndCrossProbesAgreeWithTheLobePath) {
    lighttest::useRotationTable();
    lum::Reference<Image> probe = latLongProbe();
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Map*>(probe.get()), error);
    ibl.setQuadrature(Quadrature::kExact);
    const PhongReflectance phong(8);
    const SampledPhong sampled(8);
    // Keys differ so both maps are cached.
    SampledPhong sampledOtherKey(8);
    sampledOtherKey.setKey(17);
    EnvironmentMap* lobeMap = ibl.getSpecularMap(phong, nullptr);
    testing::internal::CaptureStdout();
    EnvironmentMap* sampledMap = ibl.getSpecularMap(sampledOtherKey, nullptr);
    const std::string analysis = testing::internal::GetCapturedStdout();
    ASSERT_NE(lobeMap, nullptr);
    ASSERT_NE(sampledMap, nullptr);
    EXPECT_NE(analysis.find("brdfOrder"), std::string::npos); // the order analysis ran
    const Map& a = typed<FloatPixel3<float>>(*lobeMap->image);
    const Map& b = typed<FloatPixel3<float>>(*sampledMap->image);
    ASSERT_EQ(a.pixelCount(), 20000u);
    ASSERT_EQ(b.pixelCount(), 20000u);
    const auto all = [](int, int) { return true; };
    EXPECT_LT(relativeRms(b, a, all), 2e-3);

    // The same light as a vertical cross of 128-pixel faces.
    lum::Reference<Image> crossImage(new Map());
    typed<FloatPixel3<float>>(*crossImage).allocate(384, 512);
    lum::Reference<EnvironmentMap> cross(newEnvironmentMap(*crossImage));
    lum::Reference<EnvironmentMap> source(newEnvironmentMap(*probe));
    ASSERT_EQ(cross->type, EnvironmentMap::kCross);
    remap(*source, *cross);
    ImageBasedLighting fromCross;
    fromCross.setQuadrature(Quadrature::kExact);
    fromCross.setLightProbe(static_cast<Map*>(crossImage.get()), error);
    ASSERT_TRUE(fromCross.haveUsableLightProbe());
    EnvironmentMap* crossMap = fromCross.getSpecularMap(phong, nullptr);
    ASSERT_NE(crossMap, nullptr);
    const Map& c = typed<FloatPixel3<float>>(*crossMap->image);
    ASSERT_EQ(c.pixelCount(), 20000u);
    // The cross was made from the probe, and is read back into a panorama,
    // by one bilinear sample per pixel each way (half a source pixel off
    // each time), so it holds a slightly shifted, blurred copy of the light.
    const double crossErr = relativeRms(c, a, all);
    std::printf("cross vs latitude-longitude probe: %.3f %%, mirrored %.2f %%\n", 100 * crossErr,
                100 * relativeRms(c, a, all, 0, true));
    EXPECT_LT(crossErr, 0.02);
    EXPECT_GT(relativeRms(c, a, all, 0, true), 10 * crossErr);
    EXPECT_GT(relativeRms(c, a, all, 0, false, true), 10 * crossErr);
}

// A small bright sun under a lobe sharper than band 20 holds: the bands alone
// ring below zero, the Hann window much less, the Cesaro window not at all.
TEST(ExactLighting, BandWindowsTameTheRingingOfASmallBrightSun) {
    lighttest::useRotationTable();
    lum::Reference<Image> probe(lighttest::makeImage(512, 256, [](int x, int y) {
        const double u = (x + 0.5) / 512 - 0.3, v = (y + 0.5) / 256 - 0.7;
        const bool sun = u * u * 4 + v * v < 0.004 * 0.004; // about a degree across
        return sun ? FloatPixel3<float>(2e5f, 1.5e5f, 1e5f)
                   : FloatPixel3<float>(0.05f, 0.08f, 0.1f);
    }));
    lum::Reference<EnvironmentMap> probeMap(newEnvironmentMap(*probe));
    lum::Reference<EnvironmentMap> working = makeExactWorkingMap(*probeMap);
    LightCoeffs light(20);
    sh::computeExactLightCoeffs(typed<FloatPixel3<float>>(*working->image), light);
    const PhongReflectance phong(2000);
    sh::BandScales lobe;
    sh::lobeBandScales([&](double c) { return phong.lobe(c); }, lobe);

    auto minimumOver = [&](BandWindow window) {
        double w[21];
        sh::bandWindowWeights(window, w);
        sh::BandScales scales = lobe;
        for (int l = 0; l <= 20; ++l)
            scales.s[l] *= w[l];
        Map map;
        sh::computeExactSpecularMap(light, scales, 200, 100, map, true);
        double lo = 1e300, hi = 0.0;
        for (size_t i = 0; i < map.pixelCount(); ++i)
            for (int c = 0; c < 3; ++c) {
                lo = std::min(lo, double(map.pixels[i][c]));
                hi = std::max(hi, double(map.pixels[i][c]));
            }
        return lo / hi;
    };
    const double none = minimumOver(BandWindow::kNone);
    const double hann = minimumOver(BandWindow::kHann);
    const double cesaro = minimumOver(BandWindow::kCesaro);
    std::printf("lowest value / peak: no window %.2e, Hann %.2e, Cesaro %.2e\n", none, hann,
                cesaro);
    EXPECT_LT(none, -0.01);
    EXPECT_LT(std::fabs(hann), std::fabs(none) / 4);
    EXPECT_GT(cesaro, 0.0);

    // Through the lighting object: every pixel of the windowed map is lit,
    // where the bare bands clamp the ringing to black.
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Map*>(probe.get()), error);
    ibl.setQuadrature(Quadrature::kExact);
    auto blackPixels = [&] {
        const Map& m = typed<FloatPixel3<float>>(*ibl.getSpecularMap(phong, nullptr)->image);
        EXPECT_EQ(m.pixelCount(), 20000u);
        int black = 0;
        for (size_t i = 0; i < m.pixelCount(); ++i)
            black += m.pixels[i].r == 0.0f || m.pixels[i].g == 0.0f || m.pixels[i].b == 0.0f;
        return black;
    };
    EXPECT_GT(blackPixels(), 100);
    ibl.setBandWindow(BandWindow::kCesaro);
    EXPECT_EQ(ibl.specularMapCount(), 0);
    EXPECT_TRUE(ibl.hasLightCoeffs());
    EXPECT_EQ(blackPixels(), 0);
}

// The rules are saved with the object; a file of the defaults holds no rule
// and reads back as the defaults, whatever the reader held before.
TEST(ExactLighting, RulesAreSavedAndOldFilesReadAsTheDefaults) {
    lighttest::useRotationTable();
    lighttest::TempFolder folder;
    lum::Reference<Image> probe = latLongProbe();
    lumUtil::Error error;
    struct Case {
        Quadrature quadrature;
        BandWindow window;
    } cases[] = {{Quadrature::kExact, BandWindow::kNone},
                 {Quadrature::kRectangle, BandWindow::kHann},
                 {Quadrature::kExact, BandWindow::kCesaro},
                 {Quadrature::kRectangle, BandWindow::kNone}};
    for (const Case& c : cases) {
        ImageBasedLighting saved;
        saved.setLightProbe(static_cast<Map*>(probe.get()), error);
        saved.setQuadrature(c.quadrature);
        saved.setBandWindow(c.window);
        const PhongReflectance phong(8);
        testing::internal::CaptureStdout();
        ASSERT_NE(saved.getSpecularMap(phong, nullptr), nullptr);
        testing::internal::GetCapturedStdout();
        const std::string path = folder.file("lighting.lum");
        {
            ioFileWriteContext writer(path.c_str());
            saved.writeSubPacket(writer);
            ASSERT_TRUE(writer.close());
        }
        ImageBasedLighting restored;
        restored.setQuadrature(Quadrature::kExact); // to be replaced by the file's
        restored.setBandWindow(BandWindow::kHann);
        ioFileReadContext reader(path.c_str());
        restored.readSubPacket(reader);
        ASSERT_TRUE(reader.ok()) << reader.error().message();
        EXPECT_EQ(restored.quadrature(), c.quadrature);
        EXPECT_EQ(restored.bandWindow(), c.window);
        EXPECT_EQ(restored.specularMapKeys(), std::vector<int>{phong.getKey()});

        // The defaults add nothing to the sub-packet: after the entries, the
        // stated sequence ends.
        ioFileReadContext raw(path.c_str());
        raw.startSubPacket();
        raw.readBool();
        Irradiance irr;
        packetFile::readIrradiance(raw, irr);
        void* ref = nullptr;
        raw.readReference(ref, packetFile::kImageReference);
        const int n = raw.readInt();
        for (int i = 0; i < n; ++i) {
            raw.startSubPacket();
            raw.endSubPacket();
        }
        const bool defaults =
            c.quadrature == Quadrature::kRectangle && c.window == BandWindow::kNone;
        EXPECT_EQ(raw.hasMoreValues(), !defaults);
        raw.endSubPacket();
        EXPECT_FALSE(raw.hasMoreValues());
        EXPECT_TRUE(raw.ok());
    }
}
