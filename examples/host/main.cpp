// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A minimal host of lumImage. It
//   1. hands the library a light probe (made here: a sky with a low sun),
//   2. describes its own surface reflectance by implementing
//      lumImage::ReflectanceFunction,
//   3. reads the diffuse irradiance and the specular map of that reflectance,
//   4. saves the lighting into a packet file and restores it into a new
//      lighting object, which needs no recomputation.
// The library finds the rotation table of its install by itself; the host
// routes the library's own lines (the order analysis of each specular map, a
// table that cannot be loaded) into its log through a message handler.
//
// Usage: host_example [PACKET_FILE [ROTATION_TABLE]]
#include <lumImage/host/MathConstants.h>
#include <lumImage/lumImage.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

using namespace lumImage;

namespace {

using lumImage::numbers::kPi;

/// The host's own reflectance: a normalised Phong lobe about the mirror
/// direction. The library samples it once per key and caches the result, so
/// the key must name this exact lobe; hosts keep their keys below 0x40000000
/// (the library's presets use the keys above).
class PolishedPlastic : public ReflectanceFunction {
public:
    PolishedPlastic(int key, int exponent) : exponent_(exponent) { setKey(key); }

    bool sampleBrdf(lumUtil::ArrayN<3, FloatPixel3<double>>& samples,
                    FloatPixel3<double>& referenceNorm) const override {
        // Entry [a][b][j]: lighting-side polar angle a pi/100 (measured from
        // the mirror direction), outgoing polar angle b pi/100, azimuth
        // difference j pi/100. A lobe about the mirror direction depends on
        // the first angle only.
        for (unsigned a = 0; a < samples.dims[0]; ++a) {
            const double c = std::cos(a * kPi / 100.0);
            const double f = c > 0 ? (exponent_ + 1) / (2 * kPi) * std::pow(c, exponent_) : 0.0;
            for (unsigned b = 0; b < samples.dims[1]; ++b)
                for (unsigned j = 0; j < samples.dims[2]; ++j)
                    samples[a][b][j] = FloatPixel3<double>(f, f, f);
        }
        // The reference norm is the lobe's whole energy in coefficients of
        // every band the projection reaches (0 ... 20 on both sides); the
        // library's order analysis reports the share its bands capture.
        const unsigned dims[3] = {21, 21, 21};
        lumUtil::ArrayN<3, FloatPixel3<double>> coeffs(dims);
        computeBrdfCoeffs(samples, coeffs, 20);
        FloatPixel3<double> sum(0, 0, 0);
        for (int q = 0; q <= 20; ++q)
            for (int p = q; p <= 20; ++p)
                for (int l = q; l <= 20; ++l) {
                    const FloatPixel3<double>& v = coeffs[l][p][q];
                    sum += FloatPixel3<double>(v.r * v.r, v.g * v.g, v.b * v.b);
                }
        referenceNorm = sum;
        return true;
    }

private:
    int exponent_;
};

/// A 256 x 128 latitude-longitude probe: blue sky above (+Z is up), grey
/// ground below, and a small sun 10 degrees above the horizon toward +X.
TypedImage<FloatPixel3<float>>* makeProbe(lumLinear::VectorFlt& sun) {
    auto* image = static_cast<TypedImage<FloatPixel3<float>>*>(imageCreateByType(kFloat3));
    image->allocate(256, 128);
    const LatLongMap layout(256, 128);
    sun = lumLinear::VectorFlt(float(std::cos(10 * kPi / 180)), 0.0f,
                               float(std::sin(10 * kPi / 180)));
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            lumLinear::VectorFlt d;
            layout.coordToDir(pixelCentre(x, image->invWidth), pixelCentre(y, image->invHeight), d);
            FloatPixel3<float> p = d.z > 0 ? FloatPixel3<float>(0.3f, 0.5f, 0.9f)
                                           : FloatPixel3<float>(0.2f, 0.2f, 0.2f);
            if (d.x * sun.x + d.y * sun.y + d.z * sun.z > 0.9986f) // about 3 degrees
                p = FloatPixel3<float>(400.0f, 380.0f, 300.0f);
            (*image)(x, y) = p;
        }
    return image;
}

/// Diffuse light for a unit normal in map directions. The irradiance matrices
/// take the normal mirrored in x and y: n' = (-x, -y, z), E = (n', 1) M (n', 1).
double diffuse(const lumLinear::ProjMatrix& m, const lumLinear::VectorFlt& n) {
    const double v[4] = {-n.x, -n.y, n.z, 1.0};
    double e = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            e += v[i] * m.m[i][j] * v[j];
    return e;
}

/// The specular map's pixel in a direction (nearest pixel; the map is a
/// 200 x 100 latitude-longitude map, so its dirToCoord finds the pixel).
FloatPixel3<float> lookUp(const EnvironmentMap& map, const lumLinear::VectorFlt& dir) {
    const auto& image = static_cast<const TypedImage<FloatPixel3<float>>&>(*map.image);
    float u = 0, v = 0;
    map.dirToCoord(dir, u, v);
    const int x = std::min(image.width - 1, int(u * image.width));
    const int y = std::min(image.height - 1, int(v * image.height));
    return image(x, y);
}

class PrintProgress : public lumUtil::Progress {
public:
    void set(double fraction) override {
        if (fraction >= 1.0)
            std::fprintf(stderr, "  specular map computed\n");
    }
};

/// The host's log: here, standard error, each line marked with its source.
/// The lines also count, so that the program can show it received them.
void libraryLine(const char* line, void* user) {
    ++*static_cast<int*>(user);
    std::fprintf(stderr, "[lumImage] %s\n", line);
}

int fail(const char* what) {
    std::fprintf(stderr, "host_example: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string packet =
        argc > 1 ? argv[1]
                 : std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/host_example_" + std::to_string(getpid()) + ".lum";
    // A host that ships its own table names it; otherwise the library loads
    // the one installed with it.
    if (argc > 2)
        ImageBasedLighting::setRotationMatrixFilename(lumOS::Filename(argv[2]));
    int libraryLines = 0;
    lumUtil::setMessageHandler(libraryLine, &libraryLines);

    // 1. The probe. The lighting object keeps a counted reference to it; the
    //    host keeps its own as long as it wants to use the image itself.
    lumLinear::VectorFlt sun;
    lum::Reference<Image> probe(makeProbe(sun));
    ImageBasedLighting lighting;
    lumUtil::Error error;
    lighting.setLightProbe(static_cast<TypedImage<FloatPixel3<float>>*>(probe.get()), error);
    if (!lighting.haveUsableLightProbe())
        return fail(error.message());

    // 2. and 3. Diffuse and specular lighting.
    Irradiance irradiance;
    lighting.getIrradiance(irradiance, nullptr);
    if (!lighting.hasLightCoeffs())
        return fail("no lighting: the rotation table could not be loaded (see above)");
    const lumLinear::VectorFlt up(0, 0, 1), down(0, 0, -1);
    std::printf("diffuse light, green: up %.4f, down %.4f, toward the sun %.4f\n",
                diffuse(irradiance.green, up), diffuse(irradiance.green, down),
                diffuse(irradiance.green, sun));

    PolishedPlastic plastic(1, 24);
    PrintProgress progress;
    EnvironmentMap* specular = lighting.getSpecularMap(plastic, &progress);
    if (!specular || !specular->image || specular->image->width == 0)
        return fail("no specular map");
    const lumLinear::VectorFlt away(-sun.x, -sun.y, sun.z);
    const float atSun = lookUp(*specular, sun).g, awayFromSun = lookUp(*specular, away).g;
    std::printf("specular map %d x %d, green: toward the sun %.3f, away from it %.3f\n",
                specular->image->width, specular->image->height, atSun, awayFromSun);
    if (!(atSun > 10 * awayFromSun))
        return fail("the specular highlight is not where the sun is");
    std::printf("the library sent %d lines to the host's log\n", libraryLines);
    if (libraryLines < 5)
        return fail("the order analysis did not reach the message handler");

    // 4. Save, then restore into a new object: the irradiance and the cached
    //    map come back without any computation.
    {
        ioFileWriteContext out(packet.c_str());
        lighting.writeSubPacket(out);
        if (!out.close())
            return fail(out.error().message());
    }
    ImageBasedLighting restored;
    {
        ioFileReadContext in(packet.c_str());
        restored.readSubPacket(in);
        if (!in.ok())
            return fail(in.error().message());
    }
    std::remove(packet.c_str());
    if (!restored.haveUsableLightProbe() || restored.specularMapCount() != 1)
        return fail("the restored lighting is incomplete");
    const SpecularMapEntry* entry = restored.findSpecularMapEntry(plastic.getKey());
    const auto& a = static_cast<const TypedImage<FloatPixel3<float>>&>(*specular->image);
    const auto& b = static_cast<const TypedImage<FloatPixel3<float>>&>(*entry->specularMap->image);
    for (size_t i = 0; i < a.pixelCount(); ++i)
        if (a.pixels[i].g != b.pixels[i].g)
            return fail("the restored specular map differs");
    const Irradiance& stored = restored.storedIrradiance();
    if (std::memcmp(&stored, &irradiance, sizeof(Irradiance)) != 0)
        return fail("the restored irradiance differs");
    std::printf("saved and restored the lighting through %s\n", packet.c_str());
    lumUtil::setMessageHandler(nullptr, nullptr);
    std::printf("host example ok\n");
    return 0;
}
