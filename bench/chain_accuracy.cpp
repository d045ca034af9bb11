// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// How close a prefiltered chain comes to the direct convolution of the
// full-resolution probe (ChainCheck.h), level by level, for our chain and,
// given its file, for a chain made by cmgen (Filament's tool) from the same
// probe:
//
//   chain_accuracy PROBE [--schedule filament|threejs|gltf] [--size N]
//                  [--texels N] [--threads N] [--cmgen FILE.ktx] [--converge N]
//
// Our chain is built by prefilterChain in the schedule's frame (chainFrame).
// Per level it prints the size, roughness, alpha, relative RMS and the
// largest relative error over texels above a tenth of the sample's mean;
// for level 0 also the light of the whole level against the probe's.
//
// cmgen writes a KTX 1 cube (`cmgen --format=ktx --size=N --ibl-ld=DIR`,
// DIR/<stem>_ibl.ktx: R11F_G11F_B10F, every level, faces +X -X +Y -Y +Z -Z).
// Its frame is not taken on trust: the file's cube is read under each of the
// 48 signed permutations of the axes and both row orders, scored on a few
// texels of a rough level, and the best is used (and printed beside the
// frame kFilament gives). --converge N also measures, at N texels per
// level, how far the direct convolution moves when its refinement doubles.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ChainCheck.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lumImage;

namespace {

using RgbImage = TypedImage<FloatPixel3<float>>;
using numbers::kPi;

/// One face of a file's cube: rows as the file stores them.
struct FileFace {
    std::vector<std::array<float, 3>> rgb;
};
struct FileLevel {
    int size = 0;
    FileFace faces[6];
};

uint32_t readU32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size())
        throw std::runtime_error("the KTX file ends early");
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

/// A float of `mantissaBits` bits of mantissa and 5 of exponent, no sign.
float smallFloat(uint32_t bits, int mantissaBits) {
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1u);
    const int exponent = int(bits >> mantissaBits);
    const double m = double(mantissa) / double(1u << mantissaBits);
    if (exponent == 0)
        return float(std::ldexp(m, -14));
    if (exponent == 31)
        return mantissa ? NAN : INFINITY;
    return float(std::ldexp(1.0 + m, exponent - 15));
}

float halfToFloat(uint16_t h) {
    const float v = smallFloat(h & 0x7fffu, 10);
    return (h & 0x8000u) ? -v : v;
}

/// The levels of a KTX 1 cube map of R11F_G11F_B10F, RGB(A) half or RGB(A)
/// float pixels.
std::vector<FileLevel> readKtx1Cube(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    static const uint8_t kId[12] = {0xAB, 'K',  'T',  'X',  ' ',  '1',
                                    '1',  0xBB, '\r', '\n', 0x1A, '\n'};
    if (b.size() < 64 || std::memcmp(b.data(), kId, 12) != 0)
        throw std::runtime_error(path + " is not a KTX 1 file");
    if (readU32(b, 12) != 0x04030201u)
        throw std::runtime_error(path + ": big-endian KTX is not read here");
    const uint32_t glType = readU32(b, 16);
    const uint32_t glFormat = readU32(b, 24);
    const int width = int(readU32(b, 36));
    const int height = int(readU32(b, 40));
    const uint32_t faces = readU32(b, 52);
    const int levels = std::max(1, int(readU32(b, 56)));
    const uint32_t keyValueBytes = readU32(b, 60);
    if (faces != 6 || width != height || width < 1)
        throw std::runtime_error(path + " is not a square cube map");
    int bytesPerPixel = 0;
    int channels = 3;
    // cmgen writes GL_R11F_G11F_B10F (0x8C3A) where the type
    // GL_UNSIGNED_INT_10F_11F_11F_REV (0x8C3B) belongs.
    const bool packed = glType == 0x8C3B || glType == 0x8C3A;
    if (packed) {
        bytesPerPixel = 4;
    } else if (glType == 0x140B || glType == 0x1406) { // GL_HALF_FLOAT, GL_FLOAT
        channels = glFormat == 0x1908 ? 4 : 3;         // GL_RGBA or GL_RGB
        bytesPerPixel = channels * (glType == 0x140B ? 2 : 4);
    } else {
        throw std::runtime_error(path + ": pixel type 0x" + std::to_string(glType) +
                                 " is not read here");
    }
    size_t at = 64 + keyValueBytes;
    std::vector<FileLevel> out;
    for (int level = 0; level < levels; ++level) {
        const int size = std::max(1, width >> level);
        const uint32_t imageSize = readU32(b, at);
        at += 4;
        const size_t rowBytes = (size_t(size) * bytesPerPixel + 3) & ~size_t(3);
        if (imageSize < rowBytes * size)
            throw std::runtime_error(path + ": level " + std::to_string(level) + " is too short");
        FileLevel fl;
        fl.size = size;
        for (int f = 0; f < 6; ++f) {
            if (at + imageSize > b.size())
                throw std::runtime_error(path + " ends early");
            fl.faces[f].rgb.resize(size_t(size) * size);
            for (int r = 0; r < size; ++r)
                for (int x = 0; x < size; ++x) {
                    const uint8_t* p = &b[at + r * rowBytes + size_t(x) * bytesPerPixel];
                    std::array<float, 3>& v = fl.faces[f].rgb[size_t(r) * size + size_t(x)];
                    if (packed) {
                        uint32_t w;
                        std::memcpy(&w, p, 4);
                        v = {smallFloat(w & 0x7ffu, 6), smallFloat((w >> 11) & 0x7ffu, 6),
                             smallFloat(w >> 22, 5)};
                    } else if (glType == 0x140B) {
                        for (int c = 0; c < 3; ++c) {
                            uint16_t h;
                            std::memcpy(&h, p + 2 * c, 2);
                            v[size_t(c)] = halfToFloat(h);
                        }
                    } else {
                        std::memcpy(v.data(), p, 12);
                    }
                }
            at += (imageSize + 3) & ~uint32_t(3);
        }
        out.push_back(std::move(fl));
    }
    return out;
}

/// A signed permutation of the axes and a row order: how a file's cube is
/// laid over the map.
struct Placement {
    double m[3][3]; // map = m * file direction
    bool rowsFromBottom;
};

bool sameMatrix(const double a[3][3], const double b[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a[r][c] != b[r][c])
                return false;
    return true;
}

std::vector<Placement> allPlacements() {
    std::vector<Placement> out;
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& p : perms)
        for (int signs = 0; signs < 8; ++signs)
            for (int rows = 0; rows < 2; ++rows) {
                Placement pl{};
                for (int r = 0; r < 3; ++r)
                    pl.m[r][p[r]] = (signs >> r) & 1 ? -1.0 : 1.0;
                pl.rowsFromBottom = rows == 1;
                out.push_back(pl);
            }
    return out;
}

/// The face and texel of a cube of face size `size` whose centre shows the
/// direction d (a texel centre's direction).
void cubeTexel(const double d[3], int size, int& face, int& i, int& jTop) {
    const double ax = std::abs(d[0]), ay = std::abs(d[1]), az = std::abs(d[2]);
    if (ax >= ay && ax >= az)
        face = d[0] > 0 ? 0 : 1;
    else if (ay >= az)
        face = d[1] > 0 ? 2 : 3;
    else
        face = d[2] > 0 ? 4 : 5;
    const lumLinear::VectorFlt f = cubeFaceDirection(face, 0.0f, 0.0f);
    const lumLinear::VectorFlt fs = cubeFaceDirection(face, 1.0f, 0.0f);
    const lumLinear::VectorFlt ft = cubeFaceDirection(face, 0.0f, 1.0f);
    const double scale = 1.0 / (f.x * d[0] + f.y * d[1] + f.z * d[2]);
    const double s = ((fs.x - f.x) * d[0] + (fs.y - f.y) * d[1] + (fs.z - f.z) * d[2]) * scale;
    const double t = ((ft.x - f.x) * d[0] + (ft.y - f.y) * d[1] + (ft.z - f.z) * d[2]) * scale;
    i = std::min(size - 1, std::max(0, int(std::lround((s + 1.0) * 0.5 * size - 0.5))));
    jTop = std::min(size - 1, std::max(0, int(std::lround((t + 1.0) * 0.5 * size - 0.5))));
}

/// The file's level laid over the map by `pl`, as a cube in the cube frame
/// `frame`: each texel takes the file's texel at the same map direction,
/// exactly, as signed permutations take texel centres to texel centres.
PrefilteredCube placeLevel(const FileLevel& fl, const Placement& pl, EngineFrame frame,
                           double roughness) {
    double toMap[3][3];
    cubeFileToMap(frame, toMap);
    PrefilteredCube cube;
    cube.size = fl.size;
    cube.roughness = roughness;
    cube.alpha = roughness * roughness;
    const int size = fl.size;
    for (int f = 0; f < 6; ++f) {
        RgbImage* img = new RgbImage();
        img->allocate(size, size);
        cube.faces[f] = lum::Reference<Image>(img);
        for (int jTop = 0; jTop < size; ++jTop)
            for (int i = 0; i < size; ++i) {
                const lumLinear::VectorFlt q = cubeFaceDirection(
                    f, float(2.0 * (i + 0.5) / size - 1.0), float(2.0 * (jTop + 0.5) / size - 1.0));
                // map = toMap * q, file = m^T * map
                double map[3];
                for (int r = 0; r < 3; ++r)
                    map[r] = toMap[r][0] * q.x + toMap[r][1] * q.y + toMap[r][2] * q.z;
                double d[3];
                for (int r = 0; r < 3; ++r)
                    d[r] = pl.m[0][r] * map[0] + pl.m[1][r] * map[1] + pl.m[2][r] * map[2];
                int ff, fi, fj;
                cubeTexel(d, size, ff, fi, fj);
                const int row = pl.rowsFromBottom ? size - 1 - fj : fj;
                const std::array<float, 3>& v = fl.faces[ff].rgb[size_t(row) * size + size_t(fi)];
                img->pixels[size_t(size - 1 - jTop) * size + size_t(i)] =
                    FloatPixel3<float>(v[0], v[1], v[2]);
            }
    }
    return cube;
}

/// The level's light over the whole sphere divided by the probe's, over the
/// three channels together.
double energyRatio(const RgbImage& probe, const PrefilteredCube& cube) {
    double probeSum = 0.0;
    for (int y = 0; y < probe.height; ++y) {
        const double omega = 2.0 * kPi / probe.width *
                             (std::sin((double(y + 1) / probe.height - 0.5) * kPi) -
                              std::sin((double(y) / probe.height - 0.5) * kPi));
        for (int x = 0; x < probe.width; ++x) {
            const FloatPixel3<float>& p = probe.pixels[size_t(y) * probe.width + size_t(x)];
            probeSum += omega * (double(p.r) + p.g + p.b);
        }
    }
    const auto corner = [](double x, double y) {
        return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0));
    };
    double sum = 0.0;
    const int s = cube.size;
    for (int f = 0; f < 6; ++f) {
        const RgbImage& img = static_cast<const RgbImage&>(*cube.faces[f]);
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) {
                const double x0 = 2.0 * i / s - 1, x1 = 2.0 * (i + 1) / s - 1;
                const double y0 = 2.0 * j / s - 1, y1 = 2.0 * (j + 1) / s - 1;
                const double omega =
                    corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
                const FloatPixel3<float>& p = img.pixels[size_t(s - 1 - j) * s + size_t(i)];
                sum += omega * (double(p.r) + p.g + p.b);
            }
    }
    return sum / probeSum;
}

void printChecks(const char* who, const std::vector<LevelCheck>& checks,
                 const std::vector<double>& energy) {
    std::printf("%-8s level  size  roughness   alpha    texels  rel.RMS   max.rel   energy\n", who);
    for (size_t k = 0; k < checks.size(); ++k) {
        const LevelCheck& c = checks[k];
        std::printf("%-8s %5zu %5d  %9.5f  %8.5f  %6d  %7.4f%%  %7.3f%%", who, k, c.size,
                    c.roughness, c.alpha, c.texels, 100.0 * c.relativeRms,
                    100.0 * c.largestRelative);
        if (k < energy.size())
            std::printf("  %+.4f%%", 100.0 * (energy[k] - 1.0));
        std::printf("\n");
    }
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int usage() {
    std::fprintf(stderr, "usage: chain_accuracy PROBE [--schedule filament|threejs|gltf] "
                         "[--size N] [--texels N] [--threads N] [--cmgen FILE.ktx] "
                         "[--converge N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string probePath;
    std::string cmgenPath;
    ChainSchedule schedule = ChainSchedule::kFilament;
    int size = 256;
    int texels = 1500;
    int threads = 8;
    int converge = 0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool hasValue = a + 1 < argc;
        if (arg == "--schedule" && hasValue) {
            const auto s = chainScheduleFromKey(argv[++a]);
            if (!s)
                return usage();
            schedule = *s;
        } else if (arg == "--size" && hasValue) {
            size = std::atoi(argv[++a]);
        } else if (arg == "--texels" && hasValue) {
            texels = std::atoi(argv[++a]);
        } else if (arg == "--threads" && hasValue) {
            threads = std::atoi(argv[++a]);
        } else if (arg == "--cmgen" && hasValue) {
            cmgenPath = argv[++a];
        } else if (arg == "--converge" && hasValue) {
            converge = std::atoi(argv[++a]);
        } else if (!arg.empty() && arg[0] != '-' && probePath.empty()) {
            probePath = arg;
        } else {
            return usage();
        }
    }
    if (probePath.empty())
        return usage();
    try {
        lumUtil::ThreadPool::get().setThreadCount(threads);
        const bake::ProbeFile file = bake::loadProbe(probePath);
        const RgbImage& img = file.rgb();
        lum::Reference<EnvironmentMap> probe(newEnvironmentMap(*file.image, MapShape::kLatLong));
        std::printf("probe %s: %d x %d; schedule %s, base %d, frame %s; %d texels per level; "
                    "%d threads\n",
                    probePath.c_str(), img.width, img.height, chainScheduleKey(schedule), size,
                    engineFrameKey(chainFrame(schedule)), texels,
                    lumUtil::ThreadPool::get().threadCount());

        const EngineFrame frame = chainFrame(schedule);
        std::vector<PrefilteredCube> chain;
        auto start = std::chrono::steady_clock::now();
        lumUtil::Error err = prefilterChain(*probe, schedule, size, chain, frame);
        if (err.code() != 0)
            throw std::runtime_error(err.message());
        std::printf("our chain built in %.3f s\n", seconds(start));
        start = std::chrono::steady_clock::now();
        std::vector<LevelCheck> checks;
        err = checkChain(*probe, frame, chain, texels, checks);
        if (err.code() != 0)
            throw std::runtime_error(err.message());
        std::printf("checked in %.1f s\n", seconds(start));
        printChecks("ours", checks, {energyRatio(img, chain[0])});

        if (converge > 0) {
            // How far the direct convolution moves when its refinement
            // doubles, at `converge` texels per level spread as checkChain
            // spreads them.
            double m[3][3];
            cubeFileToMap(frame, m);
            for (const PrefilteredCube& cube : chain) {
                if (!(cube.alpha > 0.0))
                    continue;
                const int64_t total = int64_t(6) * cube.size * cube.size;
                double worst = 0.0;
                for (int k = 0; k < converge; ++k) {
                    const int64_t index = (2 * int64_t(k) + 1) * total / (2 * int64_t(converge));
                    const int f = int(index / (int64_t(cube.size) * cube.size));
                    const int rest = int(index % (int64_t(cube.size) * cube.size));
                    const lumLinear::VectorFlt q = cubeFaceDirection(
                        f, float(2.0 * (rest % cube.size + 0.5) / cube.size - 1.0),
                        float(2.0 * (rest / cube.size + 0.5) / cube.size - 1.0));
                    double n[3];
                    for (int r = 0; r < 3; ++r)
                        n[r] = m[r][0] * q.x + m[r][1] * q.y + m[r][2] * q.z;
                    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    for (double& v : n)
                        v /= len;
                    const auto a = directLobeConvolution(*probe, cube.alpha, n);
                    const auto b =
                        directLobeConvolution(*probe, cube.alpha, n, 2.0 * kDirectLobeRefinement);
                    for (int c = 0; c < 3; ++c)
                        if (b[size_t(c)] > 0.0)
                            worst = std::max(worst, std::abs(a[size_t(c)] / b[size_t(c)] - 1.0));
                }
                std::printf("refinement %g -> %g: alpha %.5f moves by at most %.2e (%d texels)\n",
                            kDirectLobeRefinement, 2.0 * kDirectLobeRefinement, cube.alpha, worst,
                            converge);
            }
        }

        if (!cmgenPath.empty()) {
            const std::vector<FileLevel> file1 = readKtx1Cube(cmgenPath);
            std::vector<ChainLevel> schedLevels;
            chainLevels(ChainSchedule::kFilament, file1[0].size, schedLevels);
            if (schedLevels.size() != file1.size())
                std::printf("cmgen's file has %zu levels, the filament schedule %zu\n",
                            file1.size(), schedLevels.size());
            const size_t n = std::min(schedLevels.size(), file1.size());
            // Find the placement on a rough level, then confirm it on level 0.
            const size_t probeLevel = std::min<size_t>(2, n - 1);
            const std::vector<Placement> placements = allPlacements();
            double expected[3][3];
            cubeFileToMap(EngineFrame::kFilament, expected);
            size_t best = 0;
            double bestRms = INFINITY;
            double expectedRms = INFINITY;
            for (size_t p = 0; p < placements.size(); ++p) {
                std::vector<PrefilteredCube> one{placeLevel(file1[probeLevel], placements[p], frame,
                                                            schedLevels[probeLevel].roughness)};
                std::vector<LevelCheck> c;
                checkChain(*probe, frame, one, 48, c);
                if (c[0].relativeRms < bestRms) {
                    bestRms = c[0].relativeRms;
                    best = p;
                }
                if (!placements[p].rowsFromBottom && sameMatrix(placements[p].m, expected))
                    expectedRms = c[0].relativeRms;
            }
            const Placement& pl = placements[best];
            std::printf("cmgen %s: %zu levels from %d; best placement (of %zu, level %zu, 48 "
                        "texels, %.2f%% RMS): rows %s, map = [",
                        cmgenPath.c_str(), file1.size(), file1[0].size, placements.size(),
                        probeLevel, 100.0 * bestRms,
                        pl.rowsFromBottom ? "bottom first" : "top first");
            for (int r = 0; r < 3; ++r)
                std::printf("%s%g %g %g", r ? "; " : "", pl.m[r][0], pl.m[r][1], pl.m[r][2]);
            const bool same = !pl.rowsFromBottom && sameMatrix(pl.m, expected);
            std::printf("] file; %s our kFilament frame (which scores %.2f%%)\n",
                        same ? "the same as" : "NOT", 100.0 * expectedRms);
            std::vector<PrefilteredCube> theirs;
            for (size_t k = 0; k < n; ++k)
                theirs.push_back(placeLevel(file1[k], pl, frame, schedLevels[k].roughness));
            std::vector<LevelCheck> theirChecks;
            err = checkChain(*probe, frame, theirs, texels, theirChecks);
            if (err.code() != 0)
                throw std::runtime_error(err.message());
            printChecks("cmgen", theirChecks, {energyRatio(img, theirs[0])});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chain_accuracy: %s\n", e.what());
        return 1;
    }
    return 0;
}
