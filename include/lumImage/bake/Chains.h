// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Prefiltered chains as a bake writes them (lumibl bake --chain, the Python
// module's Lighting.chain and dfg): the schedules and base size checked
// before any work, the probe a chain is made from and the detail it must
// have, the chain's and the irradiance cube's KTX 2 textures, the DFG table
// and the matrix from a chain file's directions to the probe's own frame.
//
// Rows: a PrefilteredCube's faces are library images (bottom row first);
// the KTX 2 textures and the Python arrays hold each face's rows top first,
// as the OpenGL cube-map convention lays a face out (KTXorientation "rd").
// The DFG table keeps its rows as computeDfgTable makes them: the first row
// (the KTX 2 file's first, the OpenEXR file's bottom row) is the smoothest,
// so that a shader samples it at (n.v, perceptual roughness) from the
// texture's origin.
#pragma once

#include <lumImage/bake/LightingProbe.h>
#include <lumImage/envmap/ProbeTurn.h>
#include <lumImage/file/Ktx1.h>
#include <lumImage/file/Ktx2.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/lighting/ChainCheck.h>
#include <lumImage/lighting/ChainSchedule.h>
#include <lumImage/lighting/EngineFrame.h>
#include <lumImage/lighting/PrefilteredChain.h>

#include <string>
#include <vector>

namespace lumImage::bake {

using lumImage::ChainSchedule;
using lumImage::PrefilteredCube;

/// The base size of a chain when none is given.
constexpr int kDefaultChainSize = 256;
/// The face size of the irradiance cube written beside each chain.
constexpr int kIrradianceCubeSize = 32;
/// The size of the DFG table a bake writes.
constexpr int kDfgTableSize = 128;
/// The largest DFG table dfgTable makes.
constexpr int kMaxDfgTableSize = 4096;
/// The texels per level --check compares with the direct convolution.
constexpr int kChainCheckTexels = 256;
/// The probe's pixels around the horizon a chain needs per pixel of its base
/// size: level 0 has four faces of baseSize texels around the horizon, so a
/// probe with fewer pixels there than 4 x baseSize cannot fill the base level
/// with detail of its own.
constexpr int kChainProbePixelsPerBaseTexel = 4;

/// The schedules of `keys` ("filament", "threejs", "gltf"), in order. Throws
/// Failure for an unknown key ("unknown chain schedule 'x' (expected filament,
/// threejs or gltf)") and for a key given twice.
std::vector<ChainSchedule> parseChainSchedules(const std::vector<std::string>& keys);

/// Throws Failure with the library's line ("chain size N is not a power of
/// two from 16 to 2048") unless `baseSize` is a chain's base size.
void checkChainSize(int baseSize);

/// The width of the latitude-longitude panorama chains are made from
/// (chainPanorama) once `probe` is turned by `turn` (turnLightingProbe), told
/// without making it: the probe's own width for a latitude-longitude image,
/// the width latLongImageOf gives a cross, at most kLightingPanoramaWidth for
/// a turned probe.
int chainPanoramaWidth(const LightingProbe& probe, const ProbeTurn& turn = ProbeTurn());

/// Throws Failure, naming the probe's file, when the panorama of
/// chainPanoramaWidth has fewer than kChainProbePixelsPerBaseTexel x baseSize
/// pixels around the horizon, with the largest base size it can hold.
void checkChainProbe(const LightingProbe& probe, int baseSize, const ProbeTurn& turn = ProbeTurn());

/// The latitude-longitude map chains are made from: latLongImageOf(probe)
/// (the probe as the bake turned it). Throws Failure when it cannot be made.
lum::Reference<lumImage::EnvironmentMap> chainPanorama(const LightingProbe& probe);

/// A chain and its irradiance cube, in the schedule's engine frame.
struct BakedChain {
    ChainSchedule schedule = ChainSchedule::kFilament;
    /// chainFrame(schedule).
    lumImage::EngineFrame frame = lumImage::EngineFrame::kFilament;
    /// Level 0 first.
    std::vector<PrefilteredCube> levels;
    /// kIrradianceCubeSize pixels a face.
    PrefilteredCube irradiance;
};

/// prefilterChain of `panorama` (chainPanorama) in chainFrame(schedule), and
/// its irradiance cube unless `withIrradiance` is false. Throws Failure with
/// the library's line.
BakedChain makeChain(const lumImage::EnvironmentMap& panorama, ChainSchedule schedule, int baseSize,
                     bool withIrradiance = true);

/// The texel of level `level` of `chain` that an OpenGL cube-map lookup
/// reads, nearest, for the map direction `mapDirection` (non-zero, not
/// necessarily normalised): the direction goes to the file's frame by the
/// inverse of cubeFileToMap(chain.frame) (its transpose), then the face of
/// its major axis and the texel under (sc, tc) of cubeFaceDirection, with the
/// faces laid out as PrefilteredCube says (stored rows bottom first).
FloatPixel3<float> chainTexelAt(const BakedChain& chain, size_t level,
                                const lumLinear::VectorFlt& mapDirection);

/// Face `face` of `cube` as size x size x 3 floats, rows top first.
std::vector<float> faceTopFirst(const PrefilteredCube& cube, int face);

/// The cubes as one KTX 2 cube texture, level i from cubes[i] (alpha 1), with
/// `metadata` as its further keys.
Ktx2Texture cubeTexture(const std::vector<PrefilteredCube>& cubes,
                        const std::vector<std::pair<std::string, std::string>>& metadata);

/// writeKtx2 of cubeTexture(cubes, metadata), one face at a time, so that
/// the texture is not held whole.
void writeCubeTexture(OutputFile& out, const std::vector<PrefilteredCube>& cubes,
                      const std::vector<std::pair<std::string, std::string>>& metadata);

/// The files cmgen writes for `cmgen --format=ktx --size=N --deploy=DIR`
/// (Filament's tool), made from a filament chain: DIR/<name>_ibl.ktx (the
/// chain, every level, R11F_G11F_B10F, the key "sh" holding the nine
/// coefficients), DIR/<name>_skybox.ktx (one level at the base size) and
/// DIR/sh.txt (the coefficients as text). The coefficients are Filament's
/// (convertCoefficients for EngineFrame::kFilament), L00, L1-1, L10, L11,
/// L2-2, L2-1, L20, L21, L22, red, green and blue each.
///
/// The chain as the prefiltered reflections file: its levels, faces rows top
/// first, and the key "sh" as cmgen writes it (filamentShKey).
Ktx1Texture filamentIblTexture(const std::vector<PrefilteredCube>& levels, const double sh[3][9]);

/// `level0` (the chain's level 0: the probe's mean over each texel) as the
/// skybox file: one level, no key.
Ktx1Texture filamentSkyboxTexture(const PrefilteredCube& level0);

/// writeKtx1 of filamentIblTexture(levels, sh) and of
/// filamentSkyboxTexture(level0), one face at a time.
void writeFilamentIbl(OutputFile& out, const std::vector<PrefilteredCube>& levels,
                      const double sh[3][9]);
void writeFilamentSkybox(OutputFile& out, const PrefilteredCube& level0);

/// The "sh" value of cmgen's _ibl.ktx: per coefficient a line "r g b", each
/// number as C++ streams write a double by default (6 significant digits).
std::string filamentShKey(const double sh[3][9]);

/// cmgen's sh.txt: per coefficient a line "(r, g, b); // Llm, irradiance,
/// pre-scaled base", each number fixed with 15 decimals in 18 columns.
std::string filamentShText(const double sh[3][9]);

/// computeDfgTable at `size` (1 to kMaxDfgTableSize; Failure otherwise) into
/// `out` (reallocated).
void dfgTable(int size, RgbImage& out);

/// The table as a one-level 2D KTX 2 texture (alpha 1), its first row first.
Ktx2Texture dfgTexture(const RgbImage& table);

/// The table in the glTF sample viewer's 8-bit layout (its lut_ggx.png, which
/// the Khronos IBL sampler writes and the viewer samples at (n.v, perceptual
/// roughness) without a flip, as linear data): width x height RGB bytes, R =
/// scale, G = bias, B = 0, each value times 255 rounded to nearest and held
/// in [0, 255], no gamma; the table's first (smoothest) row is the picture's
/// top row, the first in the file. For writeDataPng.
std::vector<uint8_t> dfgGltfPixels(const RgbImage& table);

/// The matrix taking a direction of a cube file made for `frame` from a probe
/// turned by `turn` to the probe's map frame as it was given (before the
/// turn): the turn's inverse after cubeFileToMap, map = m * file. A signed
/// permutation without a turn.
void chainFileToProbe(lumImage::EngineFrame frame, const ProbeTurn& turn, double m[3][3]);

} // namespace lumImage::bake
