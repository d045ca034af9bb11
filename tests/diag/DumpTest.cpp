// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include "common/TestFiles.h"
#include "host/Checkpoint.h"

#include <lumImage/diag/Checkpoint.h>
#include <lumImage/diag/Dump.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/sh/SHBasis.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <unistd.h>

using namespace lumImage;
using lumtest::readFile;

namespace {

// The writers use fixed names in the current directory: each test runs in a
// fresh directory of its own.
class Dump : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        dir = std::filesystem::path(::testing::TempDir()) /
              ("lumimage_dump_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        initializeSHTables();
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path previous, dir;
};

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// A 200 x 100 map whose every record holds (0, 0) = `dc` and nothing else.
void constantMap(TypedImage<SHCoeffs10>& map, FloatPixel3<double> dc) {
    map.allocate(200, 100);
    for (size_t i = 0; i < map.pixelCount(); ++i)
        map.pixels[i].coeff(0, 0) = dc;
}

const double kY00 = 0.28209479177387814;

} // namespace

TEST_F(Dump, ImageAsPpmWithAndWithoutScale) {
    TypedImage<FloatPixel3<float>> image;
    image.allocate(2, 1);
    image.pixels[0] = FloatPixel3<float>(0.5f, 2.0f, -1.0f);
    image.pixels[1] = FloatPixel3<float>(1.0f, 0.0f, 0.25f);
    dumpImage("a", image, true);
    EXPECT_EQ(readFile("a.ppm"), "P6\n2 1\n255\n" + bytes({127, 255, 0, 255, 0, 63}));
    dumpImage("a", image, false);
    EXPECT_EQ(readFile("a.ppm"), "P6\n2 1\n255\n" + bytes({0, 2, 0, 1, 0, 0}));

    // The last row is written first.
    image.allocate(1, 2);
    image.pixels[0] = FloatPixel3<float>(1, 2, 3);
    image.pixels[1] = FloatPixel3<float>(4, 5, 6);
    dumpImage("rows", image, false);
    EXPECT_EQ(readFile("rows.ppm"), "P6\n1 2\n255\n" + bytes({4, 5, 6, 1, 2, 3}));
}

TEST_F(Dump, ShrmCodesAgainstTheMaximum) {
    TypedImage<SHCoeffs10> map;
    map.allocate(200, 100);
    // Coefficient 1, red: +2 at pixel 0, -2 at pixel 1, 1 at pixel 2; the
    // rest is zero everywhere.
    map.pixels[0].coeffs[1].r = 2.0;
    map.pixels[1].coeffs[1].r = -2.0;
    map.pixels[2].coeffs[1].r = 1.0;
    printshrms("m", "ignored", 2, map, 0.5);

    const std::string text = readFile("m.shrm");
    // Three header lines of 121 "%lf " values.
    size_t pos = 0;
    std::string lines[3];
    for (std::string& line : lines) {
        const size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        line = text.substr(pos, nl - pos);
        pos = nl + 1;
    }
    EXPECT_EQ(lines[0].substr(0, 18), "0.000000 1.000000 ");
    EXPECT_EQ(lines[1].substr(0, 18), "0.000000 0.000000 ");
    const std::string body = text.substr(pos);
    ASSERT_EQ(body.size(), size_t(20000) * 3 * 121 * 2);
    auto code = [&](size_t cell, int channel, int coeff) {
        const size_t at = ((cell * 3 + size_t(channel)) * 121 + size_t(coeff)) * 2;
        return (unsigned char)body[at] * 256 + (unsigned char)body[at + 1];
    };
    EXPECT_EQ(code(0, 0, 1), 65535);
    EXPECT_EQ(code(1, 0, 1), 0);
    EXPECT_EQ(code(2, 0, 1), int((1.5) * 0.5 * 65535.999));
    EXPECT_EQ(code(3, 0, 1), 32767);
    EXPECT_EQ(code(0, 1, 0), 32767); // zero everywhere
    EXPECT_EQ(code(19999, 2, 120), 32767);

    // Six cube faces of 64 x 64 cells with bands 0 ... 2.
    for (const char* face : {"nx", "px", "ny", "py", "nz", "pz"}) {
        const std::string f = readFile(std::string("m_") + face + ".shrm");
        ASSERT_FALSE(f.empty()) << face;
        size_t p = 0;
        for (int i = 0; i < 3; ++i)
            p = f.find('\n', p) + 1;
        EXPECT_EQ(f.size() - p, size_t(64 * 64) * 3 * 9 * 2) << face;
    }
}

// Each cube face looks along its own table of directions. The map's (0, 0)
// record holds 1 + its row and 1 + its column (linear, so the bilinear
// interpolation gives them back exactly), so a decoded face cell reads as the
// sample position of the direction it was taken for. A face swapped, mirrored
// or turned reads other positions. The directions are used as they stand, not
// normalised: z is taken as the cosine of the polar angle.
TEST_F(Dump, ShrmCubeFacesLookAlongTheirDirections) {
    TypedImage<SHCoeffs10> map;
    map.allocate(200, 100);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 200; ++j)
            map.pixels[size_t(i) * 200 + size_t(j)].coeff(0, 0) =
                FloatPixel3<double>(1.0 + i, 1.0 + j, 1.0);
    printshrms("dir", nullptr, 0, map, 1.0);

    struct Face {
        const char* name;
        void (*direction)(double A, double B, double d[3]);
    };
    const Face faces[] = {
        {"nx", [](double A, double B, double d[3]) { d[0] = -1, d[1] = A, d[2] = B; }},
        {"px", [](double A, double B, double d[3]) { d[0] = 1, d[1] = A, d[2] = -B; }},
        {"ny", [](double A, double B, double d[3]) { d[0] = B, d[1] = -1, d[2] = A; }},
        {"py", [](double A, double B, double d[3]) { d[0] = B, d[1] = 1, d[2] = -A; }},
        {"nz", [](double A, double B, double d[3]) { d[0] = -B, d[1] = A, d[2] = -1; }},
        {"pz", [](double A, double B, double d[3]) { d[0] = B, d[1] = A, d[2] = 1; }},
    };
    const double pi = numbers::kPi;
    for (const Face& face : faces) {
        SCOPED_TRACE(face.name);
        const std::string f = readFile(std::string("dir_") + face.name + ".shrm");
        // One header line per channel: its maximum over the face.
        double maximum[3];
        const char* at = f.c_str();
        for (double& m : maximum) {
            char* end = nullptr;
            m = std::strtod(at, &end);
            ASSERT_NE(end, at);
            ASSERT_EQ(std::string(end, 2), " \n");
            at = end + 2;
        }
        const size_t body = size_t(at - f.c_str());
        ASSERT_EQ(f.size() - body, size_t(64 * 64) * 3 * 2);
        auto decoded = [&](int i, int j, int c) {
            const size_t byte = body + ((size_t(i) * 64 + size_t(j)) * 3 + size_t(c)) * 2;
            const int code = (unsigned char)f[byte] * 256 + (unsigned char)f[byte + 1];
            return (code / 65535.999 * 2.0 - 1.0) * maximum[c];
        };
        int wrong = 0;
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                double d[3];
                face.direction((31.5 - i) / 31.5, (j - 31.5) / 31.5, d);
                double phi = std::atan2(d[1], d[0]);
                if (phi < 0.0)
                    phi += 2.0 * pi;
                const double z = d[2] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const double t = std::min(std::acos(z) / pi * 100.0, 98.9999);
                const double s = std::min(phi / (2.0 * pi) * 200.0, 198.9999);
                // Two codes of a maximum near 200 are 0.006 apart.
                const bool ok = std::fabs(decoded(i, j, 0) - (1.0 + t)) < 0.01 &&
                                std::fabs(decoded(i, j, 1) - (1.0 + s)) < 0.01;
                if (!ok && ++wrong <= 3)
                    ADD_FAILURE() << "cell " << i << ", " << j << ": position "
                                  << decoded(i, j, 0) - 1 << ", " << decoded(i, j, 1) - 1
                                  << ", expected " << t << ", " << s;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Dump, ShrmFacesOfANegativeOrderHoldNoCoefficient) {
    // The map's own file always holds bands 0 ... 10; a negative order selects
    // nothing for the faces: three empty header lines and no body.
    TypedImage<SHCoeffs10> map;
    map.allocate(200, 100);
    map.pixels[7].coeff(3, -2) = FloatPixel3<double>(1.0, 2.0, 3.0);
    for (int order : {-1, -5}) {
        printshrms("neg", nullptr, order, map, 1.0);
        for (const char* face : {"nx", "px", "ny", "py", "nz", "pz"})
            EXPECT_EQ(readFile(std::string("neg_") + face + ".shrm"), "\n\n\n")
                << order << " " << face;
        const std::string own = readFile("neg.shrm");
        size_t body = 0;
        for (int line = 0; line < 3; ++line)
            body = own.find('\n', body) + 1;
        EXPECT_EQ(own.size() - body, size_t(200 * 100) * 3 * 121 * 2) << order;
    }
}

TEST_F(Dump, MirrorViewIsBlackFacingAway) {
    TypedImage<SHCoeffs10> map;
    constantMap(map, FloatPixel3<double>(400.0, 200.0, 1000.0));
    const double up[3] = {0, 0, 1};
    dumpimage(map, up, 1.0);
    const std::string f = readFile("tmp.ppm");
    const std::string header = "P6\n200 100\n255\n";
    ASSERT_EQ(f.size(), header.size() + 200 * 100 * 3);
    EXPECT_EQ(f.substr(0, header.size()), header);
    const int expected[3] = {int(kY00 * 400.0), int(kY00 * 200.0), 255};
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 200; j += 7) {
            const size_t at = header.size() + size_t(i * 200 + j) * 3;
            // theta_i = i (pi/100): row 50 lies a hair below the horizon.
            const bool facing = std::cos(i * 0.031415926535897934) >= 0.0;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ((unsigned char)f[at + size_t(c)], facing ? expected[c] : 0)
                    << "row " << i << " column " << j;
        }

    dumpimageref(map, up, 2.0);
    const std::string ref = readFile("tmpref.ppm");
    ASSERT_EQ(ref.size(), std::string("P6\n400 100\n255\n").size() + 400 * 100 * 3);
    EXPECT_EQ((unsigned char)ref[ref.size() - 2], int(kY00 * 200.0 * 2.0));
}

TEST_F(Dump, SphereRenderersDrawTheBallOnly) {
    TypedImage<SHCoeffs10> map;
    constantMap(map, FloatPixel3<double>(100.0, 300.0, 0.0));
    const double dir[3] = {0.3, -0.2, 0.9};
    const std::string header = "P6\n256 256\n255\n";
    auto pixel = [&](const std::string& f, int r, int k, int c) {
        return int((unsigned char)f[header.size() + size_t(r * 256 + k) * 3 + size_t(c)]);
    };

    dumpjbsphere(map, dir, 4, 1.0);
    const std::string jb = readFile("tmpjbsphere.ppm");
    ASSERT_EQ(jb.size(), header.size() + 256 * 256 * 3);
    EXPECT_EQ(pixel(jb, 0, 0, 0), 0); // corner: outside the ball
    EXPECT_EQ(pixel(jb, 128, 128, 0), int(kY00 * 100.0));
    EXPECT_EQ(pixel(jb, 128, 128, 1), int(kY00 * 300.0));
    EXPECT_EQ(pixel(jb, 20, 128, 0), int(kY00 * 100.0)); // rho 127.5 reaches row 20

    dumpimagesphere(nullptr, nullptr, nullptr, map, dir, 1, 0, 1.0);
    const std::string s3 = readFile("tmp3D.ppm");
    ASSERT_EQ(s3.size(), header.size() + 256 * 256 * 3);
    EXPECT_EQ(pixel(s3, 128, 128, 0), int(kY00 * 100.0));
    EXPECT_EQ(pixel(s3, 30, 128, 0), 0); // border rows stay black
    dumpimagesphere(nullptr, nullptr, nullptr, map, dir, 0, 0, 1.0);
    EXPECT_EQ(readFile("tmpfreq.ppm"), s3);

    dumpimagesphereall(nullptr, nullptr, nullptr, map, dir, 0, 0, 1.0);
    for (int p = 0; p <= 10; ++p)
        EXPECT_EQ(readFile("tmpfreq" + std::to_string(p) + ".ppm"), s3) << p; // band 0 only
}

// dumpimagesphereall keeps a view position between 98.9999 and 99, the
// other sphere renderers clamp it to 98.9999. With a large (1, 1) term
// against an offsetting (0, 0) term the two give visibly different bytes.
TEST_F(Dump, SphereViewPositionNearTheFarPole) {
    const double theta = 98.99995 * 0.031415926535897934;
    const double dir[3] = {std::sin(theta), 0.0, std::cos(theta)};
    const double tv = std::acos(dir[2]) / numbers::kPi * 100.0;
    const double K = 1.3e7;
    const double y11 = evaluateRealSH(1, 1, 98.9999, 0.0);
    TypedImage<SHCoeffs10> map;
    constantMap(map, FloatPixel3<double>((128.5 - K * y11) / kY00, 0.0, 0.0));
    for (size_t i = 0; i < map.pixelCount(); ++i)
        map.pixels[i].coeff(1, 1) = FloatPixel3<double>(K, 0.0, 0.0);
    auto expected = [&](double t) {
        const double v = map.pixels[0].coeff(0, 0).r * evaluateRealSH(0, 0, t, 0.0) +
                         K * evaluateRealSH(1, 1, t, 0.0);
        return int(std::min(255.0, std::max(0.0, v)));
    };
    const std::string header = "P6\n256 256\n255\n";
    const size_t centre = header.size() + size_t(128 * 256 + 128) * 3;

    dumpimagesphere(nullptr, nullptr, nullptr, map, dir, 1, 0, 1.0);
    dumpimagesphereall(nullptr, nullptr, nullptr, map, dir, 1, 0, 1.0);
    const std::string clamped = readFile("tmp3D.ppm"), kept = readFile("tmp3D10.ppm");
    ASSERT_GT(clamped.size(), centre);
    ASSERT_GT(kept.size(), centre);
    ASSERT_NE(expected(98.9999), expected(tv));
    EXPECT_EQ(int((unsigned char)clamped[centre]), expected(98.9999));
    EXPECT_EQ(int((unsigned char)kept[centre]), expected(tv));
}

// A cube-face cell that lands exactly on the map's last row (the -z edge of
// the nx face is the far pole, t = 100) takes that row, with weight 0 for the
// row beyond it, which is not read.
TEST_F(Dump, ShrmFacesOfAShortMapStayInsideIt) {
    TypedImage<SHCoeffs10> map;
    map.allocate(2, 101);
    for (size_t i = 0; i < map.pixelCount(); ++i)
        map.pixels[i].coeff(0, 0) = FloatPixel3<double>(1.0, 1.0, 1.0);
    printshrms("short", nullptr, 0, map, 1.0);
    const std::string f = readFile("short_nx.shrm");
    size_t p = 0;
    for (int i = 0; i < 3; ++i)
        p = f.find('\n', p) + 1;
    ASSERT_EQ(f.size() - p, size_t(64 * 64) * 3 * 2);
    for (size_t at = p; at < f.size(); ++at)
        ASSERT_EQ((unsigned char)f[at], 255) << "byte " << at - p;
}

TEST_F(Dump, UnwritableOrEmptyInputsWriteNothing) {
    TypedImage<SHCoeffs10> empty;
    const double up[3] = {0, 0, 1};
    dumpimage(empty, up, 1.0);
    printshrms("e", nullptr, 10, empty, 1.0);
    EXPECT_FALSE(std::filesystem::exists("tmp.ppm"));
    EXPECT_FALSE(std::filesystem::exists("e.shrm"));
    // The sphere renderers address the whole 200 x 100 grid: a smaller map
    // gives no picture rather than reads past its records.
    TypedImage<SHCoeffs10> small;
    small.allocate(4, 3);
    const double dir[3] = {0.3, -0.2, 0.9};
    dumpjbsphere(small, dir, 10, 1.0);
    dumpimagesphere(nullptr, nullptr, nullptr, small, dir, 1, 0, 1.0);
    dumpimagesphereall(nullptr, nullptr, nullptr, small, dir, 1, 0, 1.0);
    EXPECT_FALSE(std::filesystem::exists("tmpjbsphere.ppm"));
    EXPECT_FALSE(std::filesystem::exists("tmp3D.ppm"));
    EXPECT_FALSE(std::filesystem::exists("tmp3D10.ppm"));
    TypedImage<FloatPixel3<float>> image;
    image.allocate(1, 1);
    dumpImage("/nonexistent/dir/x", image, true); // skipped, no crash
}

// The library's own code declares the hook through host/Checkpoint.h: two
// declarations that disagreed in their parameters would overload the name,
// and taking its address would not compile.
static_assert(std::is_same<decltype(&checkpoint), void (*)(const char*)>::value,
              "the public and the library's declarations of checkpoint agree");

// The hook is the pipeline's fixed place for a profiler to watch: called at
// every step, it must leave errno and both output streams as they were.
TEST(Checkpoint, LeavesErrnoAndTheOutputStreamsAlone) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    errno = EDOM;
    checkpoint(nullptr);
    checkpoint("irradiance");
    const int after = errno;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, EDOM);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}
