// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/lighting/EngineFrame.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/sh/SHBand2.h>

namespace lumImage {

using lumLinear::VectorFlt;
using lumLinear::vectorFromDoubles;

namespace {

using numbers::kPi;

} // namespace

const char* engineFrameKey(EngineFrame frame) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return "threejs";
    case EngineFrame::kGltf:
        return "gltf";
    case EngineFrame::kFilament:
        return "filament";
    default:
        return "lumimage";
    }
}

std::optional<EngineFrame> engineFrameFromKey(const std::string& key) {
    // Comparing against engineFrameKey keeps the two directions in agreement, but a new frame must
    // also be added to this list to be found. The match is exact, case included.
    for (EngineFrame frame : {EngineFrame::kLumImage, EngineFrame::kThreeJs, EngineFrame::kGltf,
                              EngineFrame::kFilament})
        if (key == engineFrameKey(frame))
            return frame;
    return std::nullopt;
}

// Each case is a pure rotation that permutes and negates components, so no handedness changes and
// no rounding enters. Map up (0, 0, 1) becomes (0, 1, 0) in the three engine frames, while the
// panorama's centre (0, -1, 0) becomes (1, 0, 0) for three.js and (0, 0, 1) for glTF and Filament.
VectorFlt mapToEngine(EngineFrame frame, const VectorFlt& d) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return vectorFromDoubles(-d.y, d.z, -d.x);
    case EngineFrame::kGltf:
    case EngineFrame::kFilament:
        return vectorFromDoubles(d.x, d.z, -d.y);
    default:
        return d;
    }
}

// The exact inverse of mapToEngine, case by case; the two must change together. For three.js, e =
// (-y, z, -x) gives back (-e.z, -e.x, e.y) = (x, y, z).
VectorFlt engineToMap(EngineFrame frame, const VectorFlt& e) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return vectorFromDoubles(-e.z, -e.x, e.y);
    case EngineFrame::kGltf:
    case EngineFrame::kFilament:
        return vectorFromDoubles(e.x, -e.z, e.y);
    default:
        return e;
    }
}

// Works on each colour channel alone, in two steps: rotate the nine coefficients into the engine's
// axes, then rescale them to the normalisation that engine expects. The library's own frame needs
// neither and is copied.
void convertCoefficients(EngineFrame frame, const double in[3][9], double out[3][9]) {
    for (int c = 0; c < 3; ++c) {
        if (frame == EngineFrame::kLumImage) {
            for (int i = 0; i < 9; ++i)
                out[c][i] = in[c][i];
            continue;
        }
        // The library's coefficients take directions of the irradiance frame
        // m = (-x, -y, z) for a map direction (x, y, z).
        double turned[9];
        // The callback takes a direction of the irradiance frame to the engine's. Negating x and y
        // is a half turn about z and so its own inverse, which is why the same signs lead back to
        // the map direction.
        rotateBand2Coefficients(in[c], turned, [frame](const double m[3], double t[3]) {
            const VectorFlt e = mapToEngine(frame, vectorFromDoubles(-m[0], -m[1], m[2]));
            t[0] = e.x;
            t[1] = e.y;
            t[2] = e.z;
        });
        // turned[i] is the projection of radiance / pi in the engine's frame.
        const double cosineLobe[3] = {kPi, 2.0 * kPi / 3.0, kPi / 4.0};
        for (int i = 0; i < 9; ++i) {
            const double radiance = kPi * turned[i];
            switch (frame) {
            case EngineFrame::kThreeJs:
                out[c][i] = radiance;
                break;
            case EngineFrame::kGltf: {
                // With coefficients ordered by band and then by m from -l to l, these are the
                // indices of odd m, where the Condon-Shortley factor (-1)^m is -1. Index 3, for
                // instance, is band 1 with m = 1 and ends up as -(2 pi / 3) * radiance.
                const bool phase = i == 1 || i == 3 || i == 5 || i == 7;
                out[c][i] = (phase ? -1.0 : 1.0) * cosineLobe[band2BandOf(i)] * radiance;
                break;
            }
            // Only Filament gets here, as kLumImage has already left through the continue above.
            // Dividing the lobe by pi leaves band factors of 1, 2/3 and 1/4, and the basis
            // constant is folded in so that it need not be applied at evaluation.
            default:
                // The phase of the basis appears twice and cancels.
                out[c][i] = cosineLobe[band2BandOf(i)] / kPi * band2BasisConstant(i) * radiance;
                break;
            }
        }
    }
}

void engineIrradianceCoefficients(EngineFrame frame, const Irradiance& irradiance,
                                  double out[3][9]) {
    double coeffs[3][9];
    readIrradianceCoefficients(irradiance, coeffs);
    convertCoefficients(frame, coeffs, out);
}

// These texts describe what convertCoefficients writes and where mapToEngine puts the panorama's
// centre, so a change to either must be carried over here.
const char* coefficientConvention(EngineFrame frame) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return "three.js SphericalHarmonics3.coefficients: radiance projected on the real basis "
               "(no Condon-Shortley phase), +Y up, the panorama's centre at +X";
    case EngineFrame::kGltf:
        return "EXT_lights_image_based irradianceCoefficients: irradiance (cosine-convolved "
               "radiance) on the basis with the Condon-Shortley phase, +Y up, the panorama's "
               "centre at +Z";
    case EngineFrame::kFilament:
        return "Filament IndirectLight::Builder::irradiance(3, sh): cosine-convolved, times 1/pi, "
               "pre-scaled by the basis constants, +Y up, the panorama's centre at +Z";
    default:
        return "radiance / pi projected on the real basis in the irradiance frame (-x, -y, z) "
               "of the map directions, +Z up, the panorama's centre at -Y";
    }
}

// Builds the matrix column by column as the images of the unit axes, so m * d is the map direction
// of cube direction d. For glTF, the z axis gives the third column (0, -1, 0).
void cubeFileToMap(EngineFrame frame, double m[3][3]) {
    for (int column = 0; column < 3; ++column) {
        VectorFlt axis(column == 0 ? 1.0f : 0.0f, column == 1 ? 1.0f : 0.0f,
                       column == 2 ? 1.0f : 0.0f);
        // The flip comes before the rotation, so the three.js matrix is a mirror: its first column
        // is the image of (-1, 0, 0), which is (0, 1, 0).
        if (frame == EngineFrame::kThreeJs)
            axis.x = -axis.x;
        const VectorFlt mapped = engineToMap(frame, axis);
        m[0][column] = mapped.x;
        m[1][column] = mapped.y;
        m[2][column] = mapped.z;
    }
}

EngineCube engineCube(EngineFrame frame, const EnvironmentMap& specular, int faceSize) {
    EngineCube cube;
    // The cell of axis A shows the engine's axis A.
    cube.cross = crossFromLatLong(specular, faceSize,
                                  [frame](const VectorFlt& d) { return engineToMap(frame, d); });
    // The faces follow the same mapping as cubeFileToMap, and the two must stay in step. The cross
    // above leaves out the x flip, so for three.js it is not simply these faces laid out.
    for (int face = 0; face < 6; ++face)
        cube.faces[face] = cubeFaceFromLatLong(specular, face, faceSize, [frame](VectorFlt q) {
            // three.js looks its cube textures up at (-x, y, z).
            if (frame == EngineFrame::kThreeJs)
                q.x = -q.x;
            return engineToMap(frame, q);
        });
    return cube;
}

} // namespace lumImage
