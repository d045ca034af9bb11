// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Preview.h>

#include <lumImage/lighting/ChainSchedule.h>

#include "host/ParallelFor.h"
#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/LatLongLookup.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/ToneMap.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace lumImage::bake {

using lumImage::FloatPixel3;
using lumLinear::VectorFlt;

namespace {

constexpr int kMapWidth = 320;
constexpr int kMapHeight = 160;
constexpr int kSphere = 150;
constexpr int kMargin = 14;
constexpr int kLabel = 20;
constexpr int kColumns = 3;

/// A linear-light canvas, top row first, with an 8-bit overlay for text.
struct Canvas {
    int width, height;
    std::vector<FloatPixel3<float>> px;
    std::vector<uint8_t> ink; // 1 where text is drawn

    Canvas(int w, int h, FloatPixel3<float> bg)
        : width(w), height(h), px(size_t(w) * size_t(h), bg), ink(size_t(w) * size_t(h), 0) {}
    FloatPixel3<float>& at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }

    void text(int x, int y, const std::string& s, int scale = 2) {
        // The caller's own: previews of a batch are drawn on several threads.
        std::vector<float> buffer(50000);
        std::string copy = s;
        // The font has the printable ASCII characters only, and indexes its
        // table by the byte: a name's other bytes (UTF-8, any byte a file
        // name may hold, a newline) are drawn as '?'.
        for (char& c : copy)
            if (c < 32 || c > 126)
                c = '?';
        const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(),
                                              int(buffer.size() * sizeof(float)));
        const float* v = buffer.data();
        for (int q = 0; q < quads; ++q) {
            // Four vertices of 16 bytes (x, y, z, colour) per quad; the
            // quads are axis-aligned rectangles.
            const float* quad = v + q * 16;
            const float x0 = quad[0], y0 = quad[1], x1 = quad[8], y1 = quad[9];
            for (int yy = int(y0 * scale); yy < int(y1 * scale); ++yy)
                for (int xx = int(x0 * scale); xx < int(x1 * scale); ++xx) {
                    const int cx = x + xx, cy = y + yy;
                    if (cx >= 0 && cy >= 0 && cx < width && cy < height)
                        ink[size_t(cy) * size_t(width) + size_t(cx)] = 1;
                }
        }
    }
};

float luminance(const FloatPixel3<float>& p) {
    return 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b;
}

/// Draws a latitude-longitude tile whose pixel colours come from `shade`
/// evaluated at the map coordinates (u, v) of each pixel (2 x 2 samples per
/// pixel).
template <class F> void drawLatLongTile(Canvas& canvas, int left, int top, F&& shade) {
    lumUtil::forEachIndex(kMapHeight, [&](int y) {
        for (int x = 0; x < kMapWidth; ++x) {
            FloatPixel3<float> sum(0, 0, 0);
            for (int s = 0; s < 4; ++s) {
                const int gx = 2 * x + (s & 1);
                // Canvas rows run top down; map rows bottom up.
                const int gy = 2 * (kMapHeight - 1 - y) + (s >> 1);
                sum += shade((gx + 0.5f) / (2 * kMapWidth), (gy + 0.5f) / (2 * kMapHeight));
            }
            sum *= 0.25f;
            canvas.at(left + x, top + y) = sum;
        }
    });
}

/// Draws a sphere seen by an orthographic camera that looks along +Y with +Z
/// up and +X to the right, so that its middle reflects what lies behind the
/// camera: the centre of the latitude-longitude probe. `shade` gets the normal
/// and the mirror direction of the view ray.
template <class F>
void drawSphere(Canvas& canvas, int left, int top, FloatPixel3<float> background, F&& shade) {
    constexpr int kSub = 3;
    lumUtil::forEachIndex(kSphere, [&](int y) {
        for (int x = 0; x < kSphere; ++x) {
            FloatPixel3<float> sum(0, 0, 0);
            for (int s = 0; s < kSub * kSub; ++s) {
                const double sx = ((x + (s % kSub + 0.5) / kSub) / kSphere) * 2.0 - 1.0;
                const double sy = 1.0 - ((y + (s / kSub + 0.5) / kSub) / kSphere) * 2.0;
                const double r2 = sx * sx + sy * sy;
                if (r2 >= 1.0) {
                    sum += background;
                    continue;
                }
                const double ny = -std::sqrt(1.0 - r2);
                const VectorFlt n{float(sx), float(ny), float(sy)};
                // Mirror of the view direction d = (0, 1, 0): d - 2 (d.n) n.
                const VectorFlt r(float(-2.0 * ny * sx), float(1.0 - 2.0 * ny * ny),
                                  float(-2.0 * ny * sy));
                sum += shade(n, r);
            }
            sum *= 1.0f / (kSub * kSub);
            canvas.at(left + x, top + y) = sum;
        }
    });
}

/// The DFG table read as a shader reads a 2D texture at (n.v, roughness):
/// bilinearly between texel centres, clamped to the edges.
FloatPixel3<float> sampleDfg(const RgbImage& table, double nDotV, double roughness) {
    const auto axis = [](double c, int size, int& i0, int& i1, double& t) {
        const double x = std::clamp(c * size - 0.5, 0.0, double(size - 1));
        i0 = int(std::floor(x));
        i1 = std::min(i0 + 1, size - 1);
        t = x - i0;
    };
    int x0, x1, y0, y1;
    double tx, ty;
    axis(nDotV, table.width, x0, x1, tx);
    axis(roughness, table.height, y0, y1, ty);
    const auto at = [&](int x, int y) {
        return table.pixels[size_t(y) * size_t(table.width) + size_t(x)];
    };
    FloatPixel3<float> out;
    for (int c = 0; c < 3; ++c) {
        const double bottom = at(x0, y0)[c] * (1.0 - tx) + at(x1, y0)[c] * tx;
        const double upper = at(x0, y1)[c] * (1.0 - tx) + at(x1, y1)[c] * tx;
        out[c] = float(bottom * (1.0 - ty) + upper * ty);
    }
    return out;
}

} // namespace

float autoExposure(const lumImage::Image& probe) {
    // The mean radiance is what diffuse surfaces show (a white surface under
    // the probe shows it exactly), so it sets the exposure: it lands at 0.45,
    // which leaves room above for highlights and glossy reflections of bright
    // sources.
    const auto& img = static_cast<const RgbImage&>(probe);
    double sum = 0.0, sumWeight = 0.0;
    for (int y = 0; y < img.height; ++y) {
        const double lat = ((y + 0.5) / img.height - 0.5) * M_PI;
        const double w = std::cos(lat);
        for (int x = 0; x < img.width; ++x) {
            const float l = luminance(img.pixels[size_t(y) * size_t(img.width) + size_t(x)]);
            sum += w * std::max(0.0f, l);
            sumWeight += w;
        }
    }
    if (!(sumWeight > 0.0) || !(sum > 0.0))
        return 0.0f;
    return float(std::log2(0.45 / (sum / sumWeight)));
}

Picture renderPreview(const std::string& title, const lumImage::Image& probe,
                      const lumImage::Irradiance& irradiance, const std::vector<BakedMap>& maps,
                      const BakedChain* chain) {
    const int tiles = 2 + int(maps.size());
    const int mapRows = (tiles + kColumns - 1) / kColumns;
    const int spheres = 1 + int(maps.size());
    const int sphereColumns =
        std::max(1, (kColumns * (kMapWidth + kMargin) - kMargin + kMargin) / (kSphere + kMargin));
    const int sphereRows = (spheres + sphereColumns - 1) / sphereColumns;
    const int width = kMargin + kColumns * (kMapWidth + kMargin);
    const int titleHeight = kMargin + kLabel;
    const int chainSpheres = chain ? int(chain->levels.size()) : 0;
    const int chainRows = (chainSpheres + sphereColumns - 1) / sphereColumns;
    const int chainHeight = chain ? kLabel + chainRows * (kLabel + kSphere + kMargin) : 0;
    const int height = titleHeight + mapRows * (kLabel + kMapHeight + kMargin) +
                       sphereRows * (kLabel + kSphere + kMargin) + chainHeight + kMargin;
    const FloatPixel3<float> background(0.02f, 0.02f, 0.022f);
    Canvas canvas(width, height, background);

    // The probe reduced by area to its tile: no full-size blurred copy, which
    // for a large probe would cost as much memory as the probe itself. A
    // cross (the lighting takes vertical crosses as they are) goes into the
    // tile by area, and the exposure is measured on the tile.
    const auto& probePixels = static_cast<const RgbImage&>(probe);
    const lumImage::MapShape shape = lumImage::classifyMapShape(probe.width, probe.height);
    const bool latLong = shape == lumImage::MapShape::kLatLong;
    lum::Reference<lumImage::Image> small =
        latLong ? areaResizeLatLong(probePixels, kMapWidth * 2, kMapHeight * 2)
                : resampleByArea(probePixels, shape, lumImage::MapShape::kLatLong, kMapWidth * 2,
                                 kMapHeight * 2);
    if (!small)
        small = areaResizeLatLong(probePixels, kMapWidth * 2, kMapHeight * 2);
    const float exposure = autoExposure(latLong ? probe : *small);
    canvas.text(kMargin, kMargin, title);
    char exposureText[64];
    std::snprintf(exposureText, sizeof(exposureText), "exposure %+.1f stops, gamma 2.2",
                  double(exposure));
    canvas.text(width - kMargin - 2 * stb_easy_font_width(exposureText), kMargin, exposureText);

    small->setWrap(true, false);
    lum::Reference<lumImage::EnvironmentMap> probeMap(lumImage::newEnvironmentMap(*small));

    struct Tile {
        std::string label;
        std::function<FloatPixel3<float>(float u, float v)> shade;
    };
    // Maps are read at the tile's own coordinates (every latitude-longitude
    // map shares them), without a round trip through directions.
    const lumImage::LatLongMap grid(kMapWidth * 2, kMapHeight * 2);
    std::vector<Tile> tileList;
    tileList.push_back(
        {"probe", [&](float u, float v) { return sampleLatLongAt(*probeMap, u, v); }});
    tileList.push_back({"irradiance (diffuse)", [&](float u, float v) {
                            VectorFlt d;
                            grid.coordToDir(u, v, d);
                            return evaluateIrradianceAt(irradiance, d);
                        }});
    for (const BakedMap& m : maps) {
        const lumImage::EnvironmentMap* map = m.map.get();
        tileList.push_back({"specular " + m.brdf.label,
                            [map](float u, float v) { return sampleLatLongAt(*map, u, v); }});
    }
    int top = titleHeight;
    for (size_t i = 0; i < tileList.size(); ++i) {
        const int col = int(i) % kColumns;
        const int row = int(i) / kColumns;
        const int left = kMargin + col * (kMapWidth + kMargin);
        const int y = top + row * (kLabel + kMapHeight + kMargin);
        canvas.text(left, y + 2, tileList[i].label);
        drawLatLongTile(canvas, left, y + kLabel, tileList[i].shade);
    }
    top += mapRows * (kLabel + kMapHeight + kMargin);

    const FloatPixel3<float> sphereBackground(0.05f, 0.05f, 0.055f);
    for (int i = 0; i < spheres; ++i) {
        const int col = i % sphereColumns;
        const int row = i / sphereColumns;
        const int left = kMargin + col * (kSphere + kMargin);
        const int y = top + row * (kLabel + kSphere + kMargin);
        if (i == 0) {
            canvas.text(left, y + 2, "diffuse");
            drawSphere(canvas, left, y + kLabel, sphereBackground,
                       [&](const VectorFlt& n, const VectorFlt&) {
                           return evaluateIrradianceAt(irradiance, n);
                       });
        } else {
            const BakedMap& m = maps[size_t(i - 1)];
            canvas.text(left, y + 2, m.brdf.label);
            drawSphere(
                canvas, left, y + kLabel, sphereBackground,
                [&](const VectorFlt&, const VectorFlt& r) { return sampleLatLong(*m.map, r); });
        }
    }
    if (chain) {
        top += sphereRows * (kLabel + kSphere + kMargin);
        char heading[160];
        std::snprintf(heading, sizeof(heading),
                      "chain %s x DFG, metal (f0 1); spheres seen from -Y of the map frame, +Z up",
                      lumImage::chainScheduleKey(chain->schedule));
        canvas.text(kMargin, top + 2, heading);
        top += kLabel;
        RgbImage dfg;
        dfgTable(kDfgTableSize, dfg);
        for (int i = 0; i < chainSpheres; ++i) {
            const int col = i % sphereColumns;
            const int row = i / sphereColumns;
            const int left = kMargin + col * (kSphere + kMargin);
            const int y = top + row * (kLabel + kSphere + kMargin);
            const double roughness = chain->levels[size_t(i)].roughness;
            char label[32];
            std::snprintf(label, sizeof(label), "r %.3g", roughness);
            canvas.text(left, y + 2, label);
            drawSphere(canvas, left, y + kLabel, sphereBackground,
                       [&](const VectorFlt& n, const VectorFlt& r) {
                           // The camera lies towards -Y: n.v = -n.y.
                           const FloatPixel3<float> f = sampleDfg(dfg, -n.y, roughness);
                           FloatPixel3<float> c = chainTexelAt(*chain, size_t(i), r);
                           c *= f.r + f.g;
                           return c;
                       });
        }
    }

    lumImage::ToneControls controls;
    controls.gamma = 2.2f;
    controls.exposure = exposure;
    controls.saturation = 1.0f;
    lumImage::ToneMap tone;
    tone.calculate(controls);
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(size_t(width) * size_t(height) * 3);
    // The two backgrounds cover much of the sheet: tone-mapped once.
    auto same = [](const FloatPixel3<float>& a, const FloatPixel3<float>& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    };
    FloatPixel3<float> toneBackground = background, toneSphereBackground = sphereBackground;
    tone.apply(toneBackground);
    tone.apply(toneSphereBackground);
    lumUtil::forEachIndex(height, [&](int y) {
        for (size_t i = size_t(y) * size_t(width); i < size_t(y + 1) * size_t(width); ++i) {
            FloatPixel3<float> p = canvas.px[i];
            if (canvas.ink[i]) {
                // text: a fixed grey below
            } else if (same(p, background)) {
                p = toneBackground;
            } else if (same(p, sphereBackground)) {
                p = toneSphereBackground;
            } else {
                tone.apply(p);
            }
            for (int c = 0; c < 3; ++c) {
                float v = canvas.ink[i] ? 0.9f : p[c];
                if (!(v > 0.0f))
                    v = 0.0f;
                picture.rgb[i * 3 + size_t(c)] = uint8_t(std::min(1.0f, v) * 255.0f + 0.5f);
            }
        }
    });
    return picture;
}

} // namespace lumImage::bake
