// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Frames.h>

#include <lumImage/bake/Lighting.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>

#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/LatLongMap.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace lumImage::bake {

using lumImage::FloatPixel3;
using lumLinear::VectorFlt;

namespace {

constexpr double kPi = 3.14159265358979323846;

VectorFlt vec(double x, double y, double z) {
    VectorFlt v;
    v.set(float(x), float(y), float(z));
    return v;
}

/// The real basis of bands 0 to 2 without the Condon-Shortley phase, in the
/// library's order, with exact constants.
void basis(double x, double y, double z, double out[9]) {
    const double k0 = 0.5 / std::sqrt(kPi), k1 = std::sqrt(3.0 / (4.0 * kPi)),
                 k2 = std::sqrt(15.0 / (4.0 * kPi)), k20 = std::sqrt(5.0 / (16.0 * kPi)),
                 k22 = std::sqrt(15.0 / (16.0 * kPi));
    out[0] = k0;
    out[1] = k1 * y;
    out[2] = k1 * z;
    out[3] = k1 * x;
    out[4] = k2 * x * y;
    out[5] = k2 * y * z;
    out[6] = k20 * (3.0 * z * z - 1.0);
    out[7] = k2 * x * z;
    out[8] = k22 * (x * x - y * y);
}

/// The constant of basis function i (its polynomial's factor).
double basisConstant(int i) {
    static const double k[9] = {0.5 / std::sqrt(kPi),          std::sqrt(3.0 / (4.0 * kPi)),
                                std::sqrt(3.0 / (4.0 * kPi)),  std::sqrt(3.0 / (4.0 * kPi)),
                                std::sqrt(15.0 / (4.0 * kPi)), std::sqrt(15.0 / (4.0 * kPi)),
                                std::sqrt(5.0 / (16.0 * kPi)), std::sqrt(15.0 / (4.0 * kPi)),
                                std::sqrt(15.0 / (16.0 * kPi))};
    return k[i];
}

int band(int i) {
    return i == 0 ? 0 : i < 4 ? 1 : 2;
}

/// Solves the 9 x 9 system a x = b in place (partial pivoting).
void solve9(double a[9][9], double b[9]) {
    for (int c = 0; c < 9; ++c) {
        int p = c;
        for (int r = c + 1; r < 9; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        for (int k = 0; k < 9; ++k)
            std::swap(a[c][k], a[p][k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < 9; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 8; c >= 0; --c) {
        for (int k = c + 1; k < 9; ++k)
            b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
}

/// Coefficients of a band-limited function given in the frame of `in`'s
/// directions m, re-expressed in the frame t = rotate(m). A rotation keeps
/// each band, so the values at a few generic directions fix the result
/// exactly: with B[k][j] = Y_j(t_k) and A[k][i] = Y_i(m_k), B c' = A c, solved
/// in the least-squares sense over 64 directions spread on the sphere.
template <class Rotate> void rotateCoefficients(const double in[9], double out[9], Rotate rotate) {
    const int n = 64;
    double btb[9][9] = {}, rhs[9] = {};
    for (int k = 0; k < n; ++k) {
        // A Fibonacci spiral: no direction lies on a symmetry plane of the basis.
        const double z = 1.0 - (2.0 * k + 1.0) / n;
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = k * kPi * (3.0 - std::sqrt(5.0));
        const double m[3] = {r * std::cos(phi), r * std::sin(phi), z};
        double t[3];
        rotate(m, t);
        double ym[9], yt[9];
        basis(m[0], m[1], m[2], ym);
        basis(t[0], t[1], t[2], yt);
        double f = 0.0;
        for (int i = 0; i < 9; ++i)
            f += in[i] * ym[i];
        for (int i = 0; i < 9; ++i) {
            rhs[i] += yt[i] * f;
            for (int j = 0; j < 9; ++j)
                btb[i][j] += yt[i] * yt[j];
        }
    }
    solve9(btb, rhs);
    for (int i = 0; i < 9; ++i)
        out[i] = rhs[i];
}

} // namespace

EngineFrame parseFrame(const std::string& text) {
    if (text == "lumimage")
        return EngineFrame::kLumImage;
    if (text == "threejs")
        return EngineFrame::kThreeJs;
    if (text == "gltf")
        return EngineFrame::kGltf;
    if (text == "filament")
        return EngineFrame::kFilament;
    throw Failure("unknown frame '" + text + "' (expected lumimage, threejs, gltf or filament)");
}

const char* frameKey(EngineFrame frame) {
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

VectorFlt mapToEngine(EngineFrame frame, const VectorFlt& d) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return vec(-d.y, d.z, -d.x);
    case EngineFrame::kGltf:
    case EngineFrame::kFilament:
        return vec(d.x, d.z, -d.y);
    default:
        return d;
    }
}

VectorFlt engineToMap(EngineFrame frame, const VectorFlt& e) {
    switch (frame) {
    case EngineFrame::kThreeJs:
        return vec(-e.z, -e.x, e.y);
    case EngineFrame::kGltf:
    case EngineFrame::kFilament:
        return vec(e.x, -e.z, e.y);
    default:
        return e;
    }
}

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
        rotateCoefficients(in[c], turned, [frame](const double m[3], double t[3]) {
            const VectorFlt e = mapToEngine(frame, vec(-m[0], -m[1], m[2]));
            // mapToEngine only permutes and negates: no rounding is added.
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
                const bool phase = i == 1 || i == 3 || i == 5 || i == 7;
                out[c][i] = (phase ? -1.0 : 1.0) * cosineLobe[band(i)] * radiance;
                break;
            }
            default:
                // The phase of the basis appears twice and cancels.
                out[c][i] = cosineLobe[band(i)] / kPi * basisConstant(i) * radiance;
                break;
            }
        }
    }
}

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

VectorFlt ProbeTurn::apply(const VectorFlt& d) const {
    double x = d.x, y = d.y, z = d.z;
    if (upIsY) {
        const double ny = -z, nz = y;
        y = ny;
        z = nz;
    }
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    return vec(x * c - y * s, x * s + y * c, z);
}

VectorFlt ProbeTurn::invert(const VectorFlt& d) const {
    const double a = -degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    double x = d.x * c - d.y * s, y = d.x * s + d.y * c, z = d.z;
    if (upIsY) {
        const double ny = z, nz = -y;
        y = ny;
        z = nz;
    }
    return vec(x, y, z);
}

namespace {

/// The probe's light in a map direction: bilinear for a latitude-longitude
/// map, the nearest pixel otherwise.
FloatPixel3<float> sampleMap(const lumImage::EnvironmentMap& map, const VectorFlt& d) {
    if (map.type == lumImage::EnvironmentMap::kLatLong)
        return sampleLatLong(map, d);
    const auto& img = static_cast<const RgbImage&>(*map.image);
    float u = 0, v = 0;
    map.dirToCoord(d, u, v);
    const int x = std::min(std::max(int(u * img.width), 0), img.width - 1);
    const int y = std::min(std::max(int(v * img.height), 0), img.height - 1);
    return img.pixels[size_t(y) * size_t(img.width) + size_t(x)];
}

} // namespace

lumImage::Image* turnProbe(const lumImage::EnvironmentMap& map, const ProbeTurn& turn, int width) {
    const int w = std::max(2, width), h = w / 2;
    RgbImage* out = new RgbImage();
    out->allocate(w, h);
    out->setWrap(true, false);
    lumImage::LatLongMap layout(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            VectorFlt d;
            layout.coordToDir(lumImage::pixelCentre(i, out->invWidth),
                              lumImage::pixelCentre(j, out->invHeight), d);
            out->pixels[size_t(j) * size_t(w) + size_t(i)] = sampleMap(map, turn.invert(d));
        }
    }
    return out;
}

void turnLightingProbe(LightingProbe& probe, const ProbeTurn& turn) {
    if (turn.identity())
        return;
    lumImage::Image& image = *probe.image;
    const lum::Reference<lumImage::EnvironmentMap> map = attachMap(image, probe.layout);
    if (!map)
        throw Failure("the probe cannot be turned: unsupported layout");
    const int width = probe.layout == Layout::kLatLong ? image.width : 4 * (image.width / 3);
    probe.image = lum::Reference<lumImage::Image>(turnProbe(*map, turn, width));
    probe.layout = Layout::kLatLong;
}

VectorFlt cubeFaceDirection(int face, float sc, float tc) {
    switch (face) {
    case 0:
        return vec(1, -tc, -sc);
    case 1:
        return vec(-1, -tc, sc);
    case 2:
        return vec(sc, 1, tc);
    case 3:
        return vec(sc, -1, -tc);
    case 4:
        return vec(sc, -tc, 1);
    default:
        return vec(-sc, -tc, -1);
    }
}

void engineCube(EngineFrame frame, const lumImage::EnvironmentMap& specular, int faceSize,
                lum::Reference<lumImage::Image>& cross,
                std::vector<lum::Reference<lumImage::Image>>& faces) {
    const int f = std::max(1, faceSize);
    RgbImage* c = new RgbImage();
    cross = lum::Reference<lumImage::Image>(c);
    c->allocate(3 * f, 4 * f);
    const lumImage::CrossMap layout(f, false);
    for (int j = 0; j < c->height; ++j) {
        for (int i = 0; i < c->width; ++i) {
            VectorFlt d;
            FloatPixel3<float>& p = c->pixels[size_t(j) * size_t(c->width) + size_t(i)];
            p = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
            // The cell of axis A shows the engine's axis A.
            if (layout.coordToDir(lumImage::pixelCentre(i, c->invWidth),
                                  lumImage::pixelCentre(j, c->invHeight), d))
                p = sampleLatLong(specular, engineToMap(frame, d));
        }
    }
    faces.clear();
    for (int face = 0; face < 6; ++face) {
        RgbImage* img = new RgbImage();
        faces.emplace_back(img);
        img->allocate(f, f);
        for (int jTop = 0; jTop < f; ++jTop) {
            for (int i = 0; i < f; ++i) {
                const float sc = float(2.0 * (i + 0.5) / f - 1.0);
                const float tc = float(2.0 * (jTop + 0.5) / f - 1.0);
                VectorFlt q = cubeFaceDirection(face, sc, tc);
                q.normalize();
                if (frame == EngineFrame::kThreeJs)
                    q.x = -q.x;
                img->pixels[size_t(f - 1 - jTop) * size_t(f) + size_t(i)] =
                    sampleLatLong(specular, engineToMap(frame, q));
            }
        }
    }
}

void writeDescribedExr(OutputFile& out, const RgbImage& image, const ExrAttributes& attributes) {
    writeExr(out, image, false, attributes);
}

namespace {

std::vector<std::string> absoluteParts(const std::string& path) {
    std::string full = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        full = real;
        std::free(real);
    } else if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            full = std::string(cwd) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos)
            next = full.size();
        const std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    return parts;
}

} // namespace

std::string relativePath(const std::string& fromDir, const std::string& target) {
    const std::vector<std::string> from = absoluteParts(fromDir.empty() ? "." : fromDir);
    const std::vector<std::string> to = absoluteParts(target);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    std::string out;
    if (common == 0) {
        for (const std::string& p : to)
            out += "/" + p;
        return out.empty() ? "/" : out;
    }
    for (size_t i = common; i < from.size(); ++i)
        out += "../";
    for (size_t i = common; i < to.size(); ++i)
        out += to[i] + (i + 1 < to.size() ? "/" : "");
    return out.empty() ? "." : out;
}

} // namespace lumImage::bake
