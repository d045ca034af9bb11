// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Accuracy of the lighting against ground truth on the real probes, computed
// from the same 200 x 100 working map that the lighting object derives.
#include "ExrProbe.h"
#include "LightingTestUtil.h"
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/lighting/ReferenceConvolution.h>

#include <array>
#include <cstdio>

using namespace lumImage;
using lighttest::kPi;

namespace {

struct Pixel {
    double d[3]; // direction in the irradiance frame (mirrored in x and y)
    double c[3]; // radiance times solid angle / pi
};

// Every pixel of a map with the direction and solid angle the map gives it,
// in double.
std::vector<Pixel> pixelsOf(const EnvironmentMap& map) {
    const auto& image = typed<FloatPixel3<float>>(*map.image);
    std::vector<Pixel> out;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            lumLinear::VectorFlt dir;
            float omega = 0.0f;
            if (!map.coordToDir(pixelCentre(x, image.invWidth), pixelCentre(y, image.invHeight),
                                dir, omega, true))
                continue;
            const FloatPixel3<float>& p = image(x, y);
            const double w = omega / kPi;
            out.push_back(
                {{-double(dir.x), -double(dir.y), double(dir.z)}, {p.r * w, p.g * w, p.b * w}});
        }
    return out;
}

void basis9(const double* n, double* Y) {
    const double x = n[0], y = n[1], z = n[2];
    const double k0 = 0.5 / std::sqrt(kPi), k1 = std::sqrt(3.0 / (4 * kPi)),
                 k2 = std::sqrt(15.0 / (4 * kPi)), k20 = std::sqrt(5.0 / (16 * kPi)),
                 k22 = std::sqrt(15.0 / (16 * kPi));
    Y[0] = k0;
    Y[1] = k1 * y;
    Y[2] = k1 * z;
    Y[3] = k1 * x;
    Y[4] = k2 * x * y;
    Y[5] = k2 * y * z;
    Y[6] = k20 * (3 * z * z - 1);
    Y[7] = k2 * x * z;
    Y[8] = k22 * (x * x - y * y);
}

// Uniformly spread unit normals (a Fibonacci spiral).
std::vector<std::array<double, 3>> normals(int n) {
    std::vector<std::array<double, 3>> out;
    const double golden = kPi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / n, r = std::sqrt(1.0 - z * z);
        out.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
    }
    return out;
}

double quadraticForm(const lumLinear::ProjMatrix& m, const double* n) {
    const double v[4] = {n[0], n[1], n[2], 1.0};
    double s = 0.0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s += v[r] * m.m[r][c] * v[c];
    return s;
}

// Relative RMS difference of two kFloat3 images, all channels.
double relativeRms(const TypedImage<FloatPixel3<float>>& a, const TypedImage<FloatPixel3<float>>& b,
                   int shiftX = 0, bool flipX = false, bool flipY = false) {
    double num = 0.0, den = 0.0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            int bx = flipX ? (b.width - x) % b.width : x;
            bx = (bx + shiftX + b.width) % b.width;
            const int by = flipY ? b.height - 1 - y : y;
            for (int c = 0; c < 3; ++c) {
                const double d = double(a(x, y)[c]) - double(b(bx, by)[c]);
                num += d * d;
                den += double(b(bx, by)[c]) * double(b(bx, by)[c]);
            }
        }
    return std::sqrt(num / den);
}

class ProbeAccuracy : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        lighttest::useRotationTable();
        probe_ = lighttest::loadProbe(GetParam());
        ASSERT_TRUE(probe_) << "cannot read " << lighttest::probePath(GetParam());
        lumUtil::Error error;
        ibl_.setLightProbe(static_cast<TypedImage<FloatPixel3<float>>*>(probe_.get()), error);
        ASSERT_TRUE(ibl_.haveUsableLightProbe()) << error.message();
        working_ = makeWorkingMap(*ibl_.getReflectionMap());
        ASSERT_TRUE(working_);
    }

    lum::Reference<Image> probe_;
    ImageBasedLighting ibl_;
    lum::Reference<EnvironmentMap> working_;
};

} // namespace

TEST_P(ProbeAccuracy, IrradianceMatchesNineTermsAndBruteForce) {
    Irradiance irr;
    ibl_.getIrradiance(irr, nullptr);
    const std::vector<Pixel> pixels = pixelsOf(*working_);

    // The exact nine-term projection, in double.
    double L[9][3] = {};
    for (const Pixel& p : pixels) {
        double Y[9];
        basis9(p.d, Y);
        for (int k = 0; k < 9; ++k)
            for (int c = 0; c < 3; ++c)
                L[k][c] += p.c[c] * Y[k];
    }
    const double A[9] = {kPi,     2 * kPi / 3, 2 * kPi / 3, 2 * kPi / 3, kPi / 4,
                         kPi / 4, kPi / 4,     kPi / 4,     kPi / 4};
    const lumLinear::ProjMatrix* m[3] = {&irr.red, &irr.green, &irr.blue};

    const auto ns = normals(2000);
    std::vector<double> form, nine, brute;
    for (const auto& n : ns) {
        double Y[9];
        basis9(n.data(), Y);
        for (int c = 0; c < 3; ++c) {
            double e9 = 0.0;
            for (int k = 0; k < 9; ++k)
                e9 += A[k] * L[k][c] * Y[k];
            double bf = 0.0;
            for (const Pixel& p : pixels) {
                const double cosine = n[0] * p.d[0] + n[1] * p.d[1] + n[2] * p.d[2];
                if (cosine > 0.0)
                    bf += p.c[c] * cosine;
            }
            form.push_back(quadraticForm(*m[c], n.data()));
            nine.push_back(e9);
            brute.push_back(bf);
        }
    }
    double meanIrradiance = 0.0, worstNine = 0.0, sumBrute = 0.0, worstBrute = 0.0;
    for (size_t i = 0; i < form.size(); ++i) {
        meanIrradiance += brute[i] / double(form.size());
        worstNine = std::max(worstNine, std::fabs(form[i] - nine[i]));
        sumBrute += std::fabs(form[i] - brute[i]);
        worstBrute = std::max(worstBrute, std::fabs(form[i] - brute[i]));
    }
    // A directional source of the same power peaks at 4 x the mean over normals.
    const double peak = 4.0 * meanIrradiance;
    const double meanBrute = sumBrute / double(form.size());
    std::printf("[ %-8s ] nine-term max error %.4f %% of mean; vs brute force: mean %.3f %%, "
                "max %.3f %% of peak\n",
                GetParam(), 100 * worstNine / meanIrradiance, 100 * meanBrute / peak,
                100 * worstBrute / peak);
    EXPECT_LE(worstNine, 1e-3 * meanIrradiance);
    EXPECT_LE(meanBrute, 0.03 * peak);
    EXPECT_LE(worstBrute, 0.09 * peak);
}

TEST_P(ProbeAccuracy, PhongSpecularMapsMatchBruteForce) {
    const auto& working = typed<FloatPixel3<float>>(*working_->image);
    for (int n : {1, 8, 32}) {
        PhongReflectance phong(n);
        testing::internal::CaptureStdout();
        EnvironmentMap* map = ibl_.getSpecularMap(phong, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(map, nullptr);
        const auto& specular = typed<FloatPixel3<float>>(*map->image);
        TypedImage<FloatPixel3<float>> reference;
        computeReferenceSpecularMap(working, phong, reference);
        ASSERT_EQ(specular.width, reference.width);
        ASSERT_EQ(specular.height, reference.height);
        const double err = relativeRms(specular, reference);
        // A frame fault moves the light across the sphere: against the
        // reference mirrored or turned, the map is off by the probe's own
        // contrast (tens of per cent), against about one per cent when the
        // frames agree.
        const double mirroredX = relativeRms(specular, reference, 0, true, false);
        const double mirroredY = relativeRms(specular, reference, 0, false, true);
        const double halfTurn = relativeRms(specular, reference, 100, false, false);
        // One column is 1.8 degrees: a map that is aligned to better than that
        // matches the reference worse when it is shifted a column either way.
        const double columnOver = relativeRms(specular, reference, 1, false, false);
        const double columnBack = relativeRms(specular, reference, -1, false, false);
        std::printf("[ %-8s ] Phong %2d: relative RMS error %.3f %%; mirrored in x %.3f %%, "
                    "in y %.3f %%, half a turn %.3f %%, a column over %.3f %%, back %.3f %%\n",
                    GetParam(), n, 100 * err, 100 * mirroredX, 100 * mirroredY, 100 * halfTurn,
                    100 * columnOver, 100 * columnBack);
        EXPECT_LE(err, 0.02) << "Phong " << n;
        EXPECT_GT(mirroredX, 10 * err) << "Phong " << n;
        EXPECT_GT(mirroredY, 10 * err) << "Phong " << n;
        EXPECT_GT(halfTurn, 10 * err) << "Phong " << n;
        EXPECT_GT(columnOver, err) << "Phong " << n;
        EXPECT_GT(columnBack, err) << "Phong " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(RealProbes, ProbeAccuracy,
                         testing::Values("city", "courtyard", "forest", "studio", "sunset"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });
