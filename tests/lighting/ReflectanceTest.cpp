// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "LightingTestUtil.h"

#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/sh/SHReflectance.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using namespace lumImage;
using lighttest::kPi;

namespace {

// The integral of a lobe over the sphere, by a fine midpoint rule in theta.
double lobeIntegral(const LobeReflectance& lobe) {
    const int n = 400000;
    const double dt = kPi / n;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) * dt;
        sum += lobe.lobe(std::cos(t)) * std::sin(t);
    }
    return 2.0 * kPi * sum * dt;
}

struct Probe : ReflectanceFunction {
    bool sampleBrdf(lumUtil::ArrayN<3, FloatPixel3<double>>&, FloatPixel3<double>&) const override {
        return false;
    }
};

// The samples and the norm of one sampleBrdf call.
struct Sampled {
    static constexpr unsigned kDims[3] = {100, 100, 200};
    Sampled() : samples(kDims) {}
    lumUtil::ArrayN<3, FloatPixel3<double>> samples;
    FloatPixel3<double> norm{-1.0, -1.0, -1.0};
};

std::unique_ptr<Sampled> sampled(const ReflectanceFunction& rf) {
    std::unique_ptr<Sampled> s(new Sampled());
    rf.sampleBrdf(s->samples, s->norm);
    return s;
}

// Bit for bit: every sample and the norm.
bool sameBits(const Sampled& x, const Sampled& y) {
    const size_t n = size_t(100) * 100 * 200 * sizeof(FloatPixel3<double>);
    return std::memcmp(x.samples.data, y.samples.data, n) == 0 &&
           std::memcmp(&x.norm, &y.norm, sizeof x.norm) == 0;
}

// The full-order sum of squares of the coefficients of the samples, worked
// out here.
double fullOrderNormR(const Sampled& s) {
    const unsigned dims[3] = {21, 21, 21};
    lumUtil::ArrayN<3, FloatPixel3<double>> coeffs(dims);
    computeBrdfCoeffs(s.samples, coeffs, 20);
    double sum = 0.0;
    for (int p = 0; p <= 20; ++p)
        for (int q = 0; q <= p; ++q)
            for (int l = q; l <= 20; ++l)
                sum += coeffs[l][p][q].r * coeffs[l][p][q].r;
    return sum;
}

std::unique_ptr<LobeReflectance> copyOf(const LobeReflectance& p) {
    if (auto* x = dynamic_cast<const LambertReflectance*>(&p))
        return std::unique_ptr<LobeReflectance>(new LambertReflectance(*x));
    if (auto* x = dynamic_cast<const PhongReflectance*>(&p))
        return std::unique_ptr<LobeReflectance>(new PhongReflectance(*x));
    if (auto* x = dynamic_cast<const GgxReflectance*>(&p))
        return std::unique_ptr<LobeReflectance>(new GgxReflectance(*x));
    return nullptr;
}

// A host's lobe whose width it may change between calls: cos^n / (sum).
struct AdjustableLobe : LobeReflectance {
    explicit AdjustableLobe(bool fixed) : LobeReflectance(fixed) {}
    double lobe(double c) const override {
        return c > 0.0 ? (exponent + 1.0) / (2.0 * kPi) * std::pow(c, exponent) : 0.0;
    }
    int exponent = 4;
};

} // namespace

TEST(ReflectanceFunction, ComparesByKeyOnly) {
    Probe a, b;
    a.setKey(-1);
    b.setKey(0);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a == b);
    b.setKey(-1);
    b.flag = !a.flag;
    EXPECT_TRUE(a == b);
    Probe c(a);
    EXPECT_EQ(c.getKey(), -1);
    EXPECT_EQ(c.flag, a.flag);
    EXPECT_EQ(Probe().getKey(), 0);
}

TEST(ReflectancePresets, KeysAreDistinctPerPresetAndParameter) {
    std::vector<std::unique_ptr<LobeReflectance>> presets;
    presets.emplace_back(new LambertReflectance());
    for (int n : {0, 1, 8, 32, 1000})
        presets.emplace_back(new PhongReflectance(n));
    for (double r : {0.0001, 0.05, 0.25, 0.5, 1.0})
        presets.emplace_back(new GgxReflectance(r));
    std::set<int> keys;
    for (const auto& p : presets) {
        EXPECT_GE(p->getKey(), 0x40000000);
        keys.insert(p->getKey());
    }
    EXPECT_EQ(keys.size(), presets.size());
    EXPECT_EQ(LambertReflectance().getKey(), kLambertKey);
    EXPECT_EQ(PhongReflectance(8).getKey(), kPhongKeyBase + 8);
    EXPECT_EQ(GgxReflectance(0.25).getKey(), kGgxKeyBase + 2500);

    // Parameters that share a key are the same BRDF.
    GgxReflectance g1(0.50004), g2(0.5);
    EXPECT_EQ(g1.getKey(), g2.getKey());
    EXPECT_EQ(g1.roughness(), g2.roughness());
    EXPECT_EQ(g1.lobe(0.9), g2.lobe(0.9));
    EXPECT_EQ(PhongReflectance(-3).exponent(), 0);
    EXPECT_EQ(GgxReflectance(0.0).roughness(), 0.0001);
    EXPECT_EQ(GgxReflectance(std::nan("")).roughness(), 0.0001);
    EXPECT_EQ(GgxReflectance(7.0).roughness(), 1.0);
}

TEST(ReflectancePresets, LobesIntegrateToOneAndVanishBelowTheHorizon) {
    std::vector<std::unique_ptr<LobeReflectance>> presets;
    presets.emplace_back(new LambertReflectance());
    for (int n : {0, 1, 8, 32})
        presets.emplace_back(new PhongReflectance(n));
    for (double r : {0.2, 0.5, 1.0})
        presets.emplace_back(new GgxReflectance(r));
    for (const auto& p : presets) {
        EXPECT_NEAR(lobeIntegral(*p), 1.0, 1e-4) << "key " << std::hex << p->getKey();
        EXPECT_EQ(p->lobe(0.0), 0.0);
        EXPECT_EQ(p->lobe(-0.5), 0.0);
        EXPECT_GT(p->lobe(1.0), 0.0);
    }
    EXPECT_DOUBLE_EQ(PhongReflectance(8).lobe(0.5), 9.0 / (2 * kPi) * std::pow(0.5, 8));
    EXPECT_DOUBLE_EQ(LambertReflectance().lobe(0.3), PhongReflectance(1).lobe(0.3));
    // A smoother GGX spreads further.
    EXPECT_GT(GgxReflectance(0.2).lobe(1.0), GgxReflectance(0.5).lobe(1.0));
    EXPECT_LT(GgxReflectance(0.2).lobe(0.5), GgxReflectance(0.5).lobe(0.5));
}

TEST(ReflectancePresets, SamplesDependOnTheLightingAngleAndTheNormHoldsAllBands) {
    PhongReflectance phong(8);
    const unsigned dims[3] = {100, 100, 200};
    lumUtil::ArrayN<3, FloatPixel3<double>> samples(dims);
    FloatPixel3<double> norm(0, 0, 0);
    phong.sampleBrdf(samples, norm);
    for (int a : {0, 17, 49, 50, 99})
        for (int b : {0, 63})
            for (int j : {0, 199}) {
                const FloatPixel3<double>& s = samples[a][b][j];
                EXPECT_EQ(s.r, phong.lobe(std::cos(a * (kPi / 100.0))));
                EXPECT_EQ(s.r, s.g);
                EXPECT_EQ(s.r, s.b);
            }
    EXPECT_EQ(samples[60][5][7].r, 0.0) << "below the horizon";

    // The norm is the full-order sum of squares: the bands the pipeline keeps
    // (outgoing 0 ... 10) hold essentially all of it for a lobe about the
    // reflection direction.
    const unsigned cdims[3] = {21, 21, 21};
    lumUtil::ArrayN<3, FloatPixel3<double>> coeffs(cdims);
    computeBrdfCoeffs(samples, coeffs, 10);
    double kept = 0.0;
    for (int p = 0; p <= 10; ++p)
        for (int q = 0; q <= p; ++q)
            for (int l = q; l <= 20; ++l)
                kept += coeffs[l][p][q].r * coeffs[l][p][q].r;
    EXPECT_GT(norm.r, 0.0);
    EXPECT_EQ(norm.r, norm.g);
    EXPECT_EQ(norm.r, norm.b);
    EXPECT_LE(kept, norm.r * (1 + 1e-12));
    EXPECT_GT(kept / norm.r, 0.999);
}

TEST(ReflectancePresets, RepeatedCallsAndCopiesGiveTheFirstCallsBits) {
    // Every preset keeps its norm in the cache of the lobe base class. Two
    // lobes of one class with different norms show a cache that is not the
    // object's own (shared by the class or the process).
    std::vector<std::unique_ptr<LobeReflectance>> presets;
    for (int n : {8, 32})
        presets.emplace_back(new PhongReflectance(n));
    std::set<double> norms;
    for (const auto& p : presets) {
        SCOPED_TRACE(::testing::Message() << "key " << std::hex << p->getKey());
        const std::unique_ptr<LobeReflectance> before = copyOf(*p);
        ASSERT_TRUE(before);
        const std::unique_ptr<Sampled> first = sampled(*p);
        EXPECT_GT(first->norm.r, 0.0);
        EXPECT_EQ(first->norm.g, first->norm.r);
        EXPECT_EQ(first->norm.b, first->norm.r);
        EXPECT_DOUBLE_EQ(first->norm.r, fullOrderNormR(*first));
        norms.insert(first->norm.r);

        EXPECT_TRUE(sameBits(*sampled(*p), *first)) << "second call";
        EXPECT_TRUE(sameBits(*sampled(*before), *first)) << "copy made before the first call";
        EXPECT_TRUE(sameBits(*sampled(*copyOf(*p)), *first)) << "copy made after it";
    }
    EXPECT_EQ(norms.size(), presets.size()) << "distinct lobes, distinct norms";
}

TEST(ReflectancePresets, AssignmentTakesTheSourcesNorm) {
    PhongReflectance narrow(32), wide(8);
    const std::unique_ptr<Sampled> narrowSampled = sampled(narrow);
    const std::unique_ptr<Sampled> wideSampled = sampled(wide);
    ASSERT_NE(narrowSampled->norm.r, wideSampled->norm.r);
    // (target has sampled before, source has sampled before)
    for (bool targetUsed : {false, true})
        for (bool sourceUsed : {false, true}) {
            PhongReflectance target(8), fresh(32);
            if (targetUsed)
                sampled(target);
            target = sourceUsed ? narrow : fresh;
            EXPECT_EQ(target.exponent(), 32);
            EXPECT_TRUE(sameBits(*sampled(target), *narrowSampled))
                << "target used " << targetUsed << ", source used " << sourceUsed;
        }
}

TEST(ReflectancePresets, OnlyAFixedLobeReusesItsNorm) {
    // A lobe that a derived class declares fixed is projected once: changing
    // it anyway shows the first norm coming back with the new samples. One
    // not declared fixed is projected on every call.
    for (bool fixed : {false, true}) {
        AdjustableLobe lobe(fixed);
        const std::unique_ptr<Sampled> first = sampled(lobe);
        lobe.exponent = 40;
        const std::unique_ptr<Sampled> second = sampled(lobe);
        EXPECT_EQ(second->samples[10][3][5].r, lobe.lobe(std::cos(10 * (kPi / 100.0))));
        EXPECT_NE(second->samples[10][3][5].r, first->samples[10][3][5].r);
        if (fixed) {
            EXPECT_EQ(second->norm.r, first->norm.r);
        } else {
            EXPECT_NE(second->norm.r, first->norm.r);
            EXPECT_DOUBLE_EQ(second->norm.r, fullOrderNormR(*second));
        }
    }
}

TEST(ReflectancePresetsThreads, ConcurrentFirstCallsAndCopiesAgree) {
    // Several threads make the first calls on one shared object while another
    // copies it; all of them see the bits of a lone object of the same lobe.
    const std::unique_ptr<Sampled> alone = sampled(GgxReflectance(0.3));
    const GgxReflectance shared(0.3);
    const int kCallers = 3;
    std::vector<std::unique_ptr<Sampled>> results(kCallers);
    std::unique_ptr<GgxReflectance> copy;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = sampled(shared); });
    threads.emplace_back([&] { copy.reset(new GgxReflectance(shared)); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(sameBits(*r, *alone));
    EXPECT_TRUE(sameBits(*sampled(*copy), *alone));
}

TEST(ReferenceConvolution, UniformLightStaysUniform) {
    // Unit-integral lobes average the light: a uniform probe stays uniform,
    // up to the rectangle rule of the grid.
    lum::Reference<Image> ones(lighttest::makeImage(
        200, 100, [](int, int) { return FloatPixel3<float>(1.0f, 0.5f, 2.0f); }));
    const auto& probe = typed<FloatPixel3<float>>(*ones);
    for (int n : {1, 8, 32}) {
        TypedImage<FloatPixel3<float>> out;
        computeReferenceSpecularMap(probe, PhongReflectance(n), out);
        ASSERT_EQ(out.width, 200);
        ASSERT_EQ(out.height, 100);
        for (int i = 0; i < 200 * 100; i += 97) {
            EXPECT_NEAR(out.pixels[i].r, 1.0f, 0.01f) << "n " << n << " pixel " << i;
            EXPECT_NEAR(out.pixels[i].g, 0.5f, 0.005f);
            EXPECT_NEAR(out.pixels[i].b, 2.0f, 0.02f);
        }
    }
}

TEST(ReferenceConvolution, APointLightShowsTheLobe) {
    // One bright pixel at row 30, column 40: the result at angle a from it is
    // the lobe at cos a times the pixel's power.
    lum::Reference<Image> dot(lighttest::makeImage(200, 100, [](int x, int y) {
        return x == 40 && y == 30 ? FloatPixel3<float>(1000, 1000, 1000)
                                  : FloatPixel3<float>(0, 0, 0);
    }));
    TypedImage<FloatPixel3<float>> out;
    PhongReflectance phong(8);
    computeReferenceSpecularMap(typed<FloatPixel3<float>>(*dot), phong, out);
    auto dir = [](int x, int y, double* d) {
        const double t = y * kPi / 100, p = 2 * kPi * x / 200;
        d[0] = std::sin(t) * std::cos(p);
        d[1] = std::sin(t) * std::sin(p);
        d[2] = std::cos(t);
    };
    double l[3];
    dir(40, 30, l);
    const double power = 1000.0 * std::sin(30 * kPi / 100) * (kPi / 100) * (2 * kPi / 200);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 200; x += 13) {
            double r[3];
            dir(x, y, r);
            const double c = r[0] * l[0] + r[1] * l[1] + r[2] * l[2];
            EXPECT_NEAR(out(x, y).r, power * phong.lobe(c), 1e-5 * power + 1e-6) << x << "," << y;
        }
    TypedImage<FloatPixel3<float>> empty, result;
    computeReferenceSpecularMap(empty, phong, result);
    EXPECT_EQ(result.width, 0);
    EXPECT_EQ(result.pixels, nullptr);
}
