// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Prefiltered chains as a bake writes them: the checks made before any work,
// the textures of the files and the matrix the record gives for them.
#include <lumImage/bake/Chains.h>

#include <lumImage/bake/Frames.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/Failure.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/lighting/DfgTable.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumImage::bake {

using lumImage::EngineFrame;
using lumImage::EnvironmentMap;

// The order of the keys is kept, and the first bad key ends the parse. Repeats are found by
// comparing schedules, not spellings.
std::vector<ChainSchedule> parseChainSchedules(const std::vector<std::string>& keys) {
    std::vector<ChainSchedule> out;
    for (const std::string& key : keys) {
        const std::optional<ChainSchedule> s = lumImage::chainScheduleFromKey(key);
        if (!s)
            throw Failure("unknown chain schedule '" + key +
                          "' (expected filament, threejs or gltf)");
        if (std::find(out.begin(), out.end(), *s) != out.end())
            throw Failure("chain schedule " + key + " is given twice");
        out.push_back(*s);
    }
    return out;
}

// A dry run: the levels are computed for their error alone and then dropped, so a bad size fails
// before costly work. The Filament schedule is the one asked, whatever schedules the bake will
// use.
void checkChainSize(int baseSize) {
    std::vector<lumImage::ChainLevel> levels;
    const lumUtil::Error error = lumImage::chainLevels(ChainSchedule::kFilament, baseSize, levels);
    if (error.code() != 0)
        throw Failure(error.message());
}

// Predicts the width of the panorama without making it, so that checkChainProbe can refuse a probe
// early. It has to follow the same steps as the functions named below; if one of them changes its
// limit, this must change with it.
int chainPanoramaWidth(const LightingProbe& probe, const ProbeTurn& turn) {
    int width = probe.image->width;
    if (probe.layout != Layout::kLatLong) {
        // As latLongImageOf resamples a cross.
        const lum::Reference<EnvironmentMap> map = attachMap(*probe.image, probe.layout);
        // Clearing the lowest bit makes the width even, so that half of it is a whole number of
        // rows: 1025 becomes 1024.
        width = std::min(lumImage::latLongWidthFor(*map), kLightingPanoramaWidth) & ~1;
    }
    // As turnLightingProbe reduces a wide panorama before turning it.
    if (!turn.identity())
        width = std::max(2, std::min(width, kLightingPanoramaWidth));
    // An unturned latitude-longitude probe keeps its full width here, even above
    // kLightingPanoramaWidth; only a cross or a turn brings the limit in.
    return width;
}

void checkChainProbe(const LightingProbe& probe, int baseSize, const ProbeTurn& turn) {
    const int width = chainPanoramaWidth(probe, turn);
    // Widened before multiplying, so a large base size cannot overflow int.
    const long long needed = (long long)kChainProbePixelsPerBaseTexel * baseSize;
    if (width >= needed)
        return;
    const ProbeFile& file = probe.file;
    std::string has = std::to_string(width);
    // The note is added when the width tested is not the one the user sees in the file, as the
    // message would otherwise seem to contradict the file's size.
    if (probe.fileLayout != Layout::kLatLong || width != file.image->width)
        has += " as the latitude-longitude panorama the chains are made from";
    // Doubles from the smallest chain size while the next size still fits. With a smallest size m
    // and p pixels per texel, a width of 5mp passes 2m and 4m and stops before 8m, so the advice
    // is 4m.
    int fits = lumImage::kMinChainSize;
    while (2LL * fits * kChainProbePixelsPerBaseTexel <= width)
        fits *= 2;
    // If even the smallest size needs more pixels than there are, the loop above has left fits at
    // that size, which would be false advice; hence the other wording.
    const std::string advice = width >= lumImage::kMinChainSize * kChainProbePixelsPerBaseTexel
                                   ? "use a chain size of at most " + std::to_string(fits)
                                   : "no chain fits it";
    throw fileFailure(file.path,
                      "the probe is " + sizeText(file.image->width, file.image->height) + " (" +
                          lumImage::mapShapeName(probe.fileLayout) + "): a chain of base size " +
                          std::to_string(baseSize) + " needs at least " + std::to_string(needed) +
                          " pixels around the horizon and it has " + has + "; " + advice);
}

// A null map becomes a Failure that names the probe file, because makeChain takes the panorama by
// reference and has no null case.
lum::Reference<EnvironmentMap> chainPanorama(const LightingProbe& probe) {
    lum::Reference<lumImage::Image> image = latLongImageOf(probe);
    lum::Reference<EnvironmentMap> map = attachMap(*image, Layout::kLatLong);
    if (!map)
        throw fileFailure(probe.file.path, "cannot make the panorama of the chains");
    return map;
}

// The frame is stored before the first call and passed to both, so the specular levels and the
// irradiance cube share one set of axes, and chainTexelAt can later undo them from the chain
// alone. An error throws, so no half-made chain is returned. Without withIrradiance the irradiance
// member keeps its default state.
BakedChain makeChain(const EnvironmentMap& panorama, ChainSchedule schedule, int baseSize,
                     bool withIrradiance) {
    BakedChain chain;
    chain.schedule = schedule;
    chain.frame = lumImage::chainFrame(schedule);
    lumUtil::Error error =
        lumImage::prefilterChain(panorama, schedule, baseSize, chain.levels, chain.frame);
    if (error.code() != 0)
        throw Failure(error.message());
    if (withIrradiance) {
        error =
            lumImage::irradianceCube(panorama, kIrradianceCubeSize, chain.irradiance, chain.frame);
        if (error.code() != 0)
            throw Failure(error.message());
    }
    return chain;
}

namespace {

/// Face `face` (0 ... 5) of `cube`, rows top first: RGB, or RGBA with alpha
/// 1.
void faceSamples(const PrefilteredCube& cube, int face, bool alpha, std::vector<float>& out) {
    const auto& image = static_cast<const RgbImage&>(*cube.faces[face]);
    const size_t n = size_t(cube.size);
    out.resize(n * n * (alpha ? 4 : 3));
    float* p = out.data();
    for (size_t jTop = 0; jTop < n; ++jTop) {
        // The image holds its bottom row first while the files want the top row first, so rows are
        // read backwards. For a face of size 4, the first output row starts at pixel (4 - 1 - 0) *
        // 4 = 12.
        const lumImage::FloatPixel3<float>* row = image.pixels + (n - 1 - jTop) * n;
        for (size_t i = 0; i < n; ++i) {
            *p++ = row[i].r;
            *p++ = row[i].g;
            *p++ = row[i].b;
            if (alpha)
                *p++ = 1.0f;
        }
    }
}

/// faceSamples of face `face` of level `level` of `cubes`; nothing for a
/// level or face they do not have (which the writers then refuse).
void levelFaceSamples(const std::vector<PrefilteredCube>& cubes, int level, int face, bool alpha,
                      std::vector<float>& out) {
    if (level < 0 || size_t(level) >= cubes.size() || face < 0 || face > 5) {
        out.clear();
        return;
    }
    faceSamples(cubes[size_t(level)], face, alpha, out);
}

} // namespace

// The face index is not checked here as it is in levelFaceSamples: it must be from 0 to 5.
std::vector<float> faceTopFirst(const PrefilteredCube& cube, int face) {
    std::vector<float> out;
    faceSamples(cube, face, false, out);
    return out;
}

namespace {

/// RGB floats as RGBA with alpha 1.
std::vector<float> withAlpha(const std::vector<float>& rgb) {
    std::vector<float> rgba(rgb.size() / 3 * 4);
    for (size_t p = 0; p < rgb.size() / 3; ++p) {
        rgba[4 * p + 0] = rgb[3 * p + 0];
        rgba[4 * p + 1] = rgb[3 * p + 1];
        rgba[4 * p + 2] = rgb[3 * p + 2];
        rgba[4 * p + 3] = 1.0f;
    }
    return rgba;
}

std::string ktxWriter() {
    return std::string("lumImage ") + kLumImageVersion;
}

} // namespace

namespace {

/// A KTX 1 or KTX 2 cube texture of `cubes`, level i from cubes[i], with
/// its images' sizes only.
template <class Texture> Texture cubeShapeOf(const std::vector<PrefilteredCube>& cubes) {
    Texture texture;
    texture.cube = true;
    // The base size comes from the first cube, so the cubes must be ordered from the largest level
    // down. An empty list gives size 0 and no levels.
    texture.width = texture.height = cubes.empty() ? 0 : cubes.front().size;
    for (const PrefilteredCube& cube : cubes) {
        // KTX 1 and KTX 2 have different image types, one with RGB and one with RGBA samples.
        // Taking the type from the levels member lets one template serve both.
        typename decltype(texture.levels)::value_type::value_type image;
        image.width = image.height = cube.size;
        // Six copies of an image with a size but no samples. cubeTexture and cubeKtx1 fill them
        // in, while the streaming writers supply the samples through a callback instead.
        texture.levels.emplace_back(6, image);
    }
    return texture;
}

/// The KTX 2 cube texture of `cubes` with its images' sizes only.
Ktx2Texture cubeShape(const std::vector<PrefilteredCube>& cubes,
                      const std::vector<std::pair<std::string, std::string>>& metadata) {
    Ktx2Texture texture = cubeShapeOf<Ktx2Texture>(cubes);
    texture.writer = ktxWriter();
    texture.metadata = metadata;
    return texture;
}

} // namespace

// Holds every face in memory at once as RGBA. writeCubeTexture describes the same texture from the
// same shape and samples, so a change to one belongs in the other.
Ktx2Texture cubeTexture(const std::vector<PrefilteredCube>& cubes,
                        const std::vector<std::pair<std::string, std::string>>& metadata) {
    Ktx2Texture texture = cubeShape(cubes, metadata);
    for (size_t l = 0; l < texture.levels.size(); ++l)
        for (int f = 0; f < 6; ++f)
            levelFaceSamples(cubes, int(l), f, true, texture.levels[l][size_t(f)].rgba);
    return texture;
}

void writeCubeTexture(OutputFile& out, const std::vector<PrefilteredCube>& cubes,
                      const std::vector<std::pair<std::string, std::string>>& metadata) {
    // The writer gets a shape without samples and asks for them by level and face, so the whole
    // chain need not be copied to RGBA first. The lambda refers to cubes, which must stay alive
    // until the call returns.
    writeKtx2(out, cubeShape(cubes, metadata), [&](int level, int face, std::vector<float>& rgba) {
        levelFaceSamples(cubes, level, face, true, rgba);
    });
}

namespace {

/// The cubes as one KTX 1 cube texture, level i from cubes[i], no key.
Ktx1Texture cubeKtx1(const std::vector<PrefilteredCube>& levels) {
    Ktx1Texture texture = cubeShapeOf<Ktx1Texture>(levels);
    for (size_t l = 0; l < texture.levels.size(); ++l)
        for (int f = 0; f < 6; ++f)
            levelFaceSamples(levels, int(l), f, false, texture.levels[l][size_t(f)].rgb);
    return texture;
}

/// writeKtx1 of cubeKtx1(levels) with `metadata`, one face at a time.
void writeCubeKtx1(OutputFile& out, const std::vector<PrefilteredCube>& levels,
                   const std::vector<std::pair<std::string, std::string>>& metadata) {
    Ktx1Texture shape = cubeShapeOf<Ktx1Texture>(levels);
    shape.metadata = metadata;
    writeKtx1(out, shape, [&](int level, int face, std::vector<float>& rgb) {
        levelFaceSamples(levels, level, face, false, rgb);
    });
}

} // namespace

// sh is indexed by colour channel first and coefficient second. The key is set after the faces are
// filled and replaces the whole metadata list, as writeFilamentIbl does with its own.
Ktx1Texture filamentIblTexture(const std::vector<PrefilteredCube>& levels, const double sh[3][9]) {
    Ktx1Texture texture = cubeKtx1(levels);
    texture.metadata = {{"sh", filamentShKey(sh)}};
    return texture;
}

Ktx1Texture filamentSkyboxTexture(const PrefilteredCube& level0) {
    return cubeKtx1({level0});
}

void writeFilamentIbl(OutputFile& out, const std::vector<PrefilteredCube>& levels,
                      const double sh[3][9]) {
    writeCubeKtx1(out, levels, {{"sh", filamentShKey(sh)}});
}

void writeFilamentSkybox(OutputFile& out, const PrefilteredCube& level0) {
    writeCubeKtx1(out, {level0}, {});
}

// One line for each coefficient with its red, green and blue values, so the array is read across
// its first index. Values keep six significant digits.
std::string filamentShKey(const double sh[3][9]) {
    std::string out;
    for (int i = 0; i < 9; ++i) {
        // Ample room: a %g number takes at most 13 characters, as in -1.23457e-308, so three with
        // separators and terminator need 43.
        char line[96];
        std::snprintf(line, sizeof(line), "%g %g %g\n", sh[0][i], sh[1][i], sh[2][i]);
        out += line;
    }
    return out;
}

std::string filamentShText(const double sh[3][9]) {
    // The names follow the index l * (l + 1) + m, with m running from -l to l: index 5 is l = 2, m
    // = -1. The order must match that of sh.
    static const char* const kNames[9] = {"L00",  "L1-1", "L10", "L11", "L2-2",
                                          "L2-1", "L20",  "L21", "L22"};
    std::string out;
    for (int i = 0; i < 9; ++i) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "(%18.15f, %18.15f, %18.15f); // %s, irradiance, pre-scaled base\n", sh[0][i],
                      sh[1][i], sh[2][i], kNames[i]);
        out += line;
    }
    return out;
}

// Looks up the nearest texel, without filtering, in the direction given in the map's frame. The
// direction is first taken into the axes of the chain's file, then to a face, then to a column and
// row. It need not be of unit length, as the division by ma removes the scale, but it must not be
// zero.
FloatPixel3<float> chainTexelAt(const BakedChain& chain, size_t level,
                                const lumLinear::VectorFlt& mapDirection) {
    double m[3][3];
    lumImage::cubeFileToMap(chain.frame, m);
    // A signed permutation: its inverse is its transpose.
    const double md[3] = {mapDirection.x, mapDirection.y, mapDirection.z};
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = m[0][i] * md[0] + m[1][i] * md[1] + m[2][i] * md[2];
    // OpenGL's cube-map face table: the face of the major axis and (sc, tc)
    // as cubeFaceDirection takes them.
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    int face;
    double s, t, ma;
    // Ties go to x first and then to y, so a direction on an edge or corner still picks exactly
    // one face: (1, 1, 0) falls on face 0.
    if (ax >= ay && ax >= az) {
        face = d[0] > 0 ? 0 : 1;
        s = d[0] > 0 ? -d[2] : d[2], t = -d[1], ma = ax;
    } else if (ay >= az) {
        face = d[1] > 0 ? 2 : 3;
        s = d[0], t = d[1] > 0 ? d[2] : -d[2], ma = ay;
    } else {
        face = d[2] > 0 ? 4 : 5;
        s = d[2] > 0 ? d[0] : -d[0], t = -d[1], ma = az;
    }
    // at() throws for a level the chain does not have.
    const PrefilteredCube& cube = chain.levels.at(level);
    const int size = cube.size;
    const auto texel = [size](double c) {
        // Maps -1 ... 1 to 0 ... size - 1. The far edge, c = 1, would give size itself, so it is
        // clamped to the last texel.
        return std::clamp(int(std::floor((c + 1.0) * 0.5 * size)), 0, size - 1);
    };
    const int column = texel(s / ma);
    const int rowTop = texel(t / ma);
    const auto& image = static_cast<const RgbImage&>(*cube.faces[face]);
    // The row counts from the top but the image is stored from the bottom. For file direction (1,
    // 0.5, 0) and size 4, s = 0 gives column 2, t = -0.5 gives top row 1, and the pixel is 2 * 4 +
    // 2 = 10.
    return image.pixels[size_t(size - 1 - rowTop) * size_t(size) + size_t(column)];
}

void dfgTable(int size, RgbImage& out) {
    if (size < 1 || size > kMaxDfgTableSize)
        throw Failure("DFG table size " + std::to_string(size) + " is not from 1 to " +
                      std::to_string(kMaxDfgTableSize));
    lumImage::computeDfgTable(size, out);
}

std::vector<uint8_t> dfgGltfPixels(const RgbImage& table) {
    const auto byte = [](float v) {
        const float held = v > 0.0f ? std::min(v, 1.0f) : 0.0f; // NaN too is 0
        // Rounded to the nearest byte, not cut off: 0.5 becomes 127.5 and then 128.
        return uint8_t(std::lround(double(held) * 255.0));
    };
    // Starting from zero leaves blue at 0. The table's third channel is not carried into these
    // pixels; dfgTexture keeps it.
    std::vector<uint8_t> rgb(table.pixelCount() * 3, 0);
    for (size_t p = 0; p < table.pixelCount(); ++p) {
        rgb[3 * p + 0] = byte(table.pixels[p].r);
        rgb[3 * p + 1] = byte(table.pixels[p].g);
    }
    return rgb;
}

// Keeps all three channels as floats in the table's own row order, so the axes text in the
// metadata holds only while the table is laid out that way.
Ktx2Texture dfgTexture(const RgbImage& table) {
    Ktx2Texture texture;
    texture.width = table.width;
    texture.height = table.height;
    texture.writer = ktxWriter();
    texture.metadata = {{"lumImage.channels", "scale bias multiscatter"},
                        {"lumImage.axes", "n.v across, perceptual roughness along the rows, "
                                          "the first row the smoothest"}};
    std::vector<float> rgb(table.pixelCount() * 3);
    for (size_t p = 0; p < table.pixelCount(); ++p) {
        rgb[3 * p + 0] = table.pixels[p].r;
        rgb[3 * p + 1] = table.pixels[p].g;
        rgb[3 * p + 2] = table.pixels[p].b;
    }
    Ktx2Image image;
    image.width = table.width;
    image.height = table.height;
    image.rgba = withAlpha(rgb);
    // Not a cube: a single level with a single image.
    texture.levels.push_back({std::move(image)});
    return texture;
}

// Each entry of m sums over the first index of r, which multiplies by the transpose. For the
// identity turn the product is skipped and the frame's matrix is copied, so its entries stay
// exact.
void chainFileToProbe(EngineFrame frame, const ProbeTurn& turn, double m[3][3]) {
    // file -> turned map frame (cubeFileToMap), then the turned frame back to
    // the probe's own: the turn's transpose.
    double toMap[3][3], r[3][3];
    lumImage::cubeFileToMap(frame, toMap);
    turn.matrix(r);
    // + 0.0 turns the products' -0 into 0, for the record's sake.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            m[i][k] = turn.identity() ? toMap[i][k] + 0.0
                                      : r[0][i] * toMap[0][k] + r[1][i] * toMap[1][k] +
                                            r[2][i] * toMap[2][k] + 0.0;
}

} // namespace lumImage::bake
