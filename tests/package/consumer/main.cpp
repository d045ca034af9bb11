// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A host program built against the installed package. It names no rotation
// table (the library finds the one of its install) and keeps the library's
// lines in its own log through a message handler.
#include <lumImage/lumImage.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void keepLine(const char* line, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

} // namespace

int main() {
    lum::Reference<lumImage::Image> image(lumImage::imageCreateByType(lumImage::kFloat3));
    if (!image)
        return 1;
    image->allocate(4, 2);
    lumImage::fillWhite(*image);
    const auto& pixels = lumImage::typed<lumImage::FloatPixel3<float>>(*image);
    if (pixels(3, 1).g != 1.0f || image->invWidth != 0.25f)
        return 2;
    if (float(lumImage::half(0.5f)) != 0.5f)
        return 3;

    // A uniform white sky lights every normal with pi.
    std::vector<std::string> log;
    lumUtil::setMessageHandler(keepLine, &log);
    lum::Reference<lumImage::Image> sky(lumImage::imageCreateByType(lumImage::kFloat3));
    sky->allocate(64, 32);
    lumImage::fillWhite(*sky);
    lumImage::ImageBasedLighting lighting;
    lumUtil::Error error;
    lighting.setLightProbe(
        static_cast<lumImage::TypedImage<lumImage::FloatPixel3<float>>*>(sky.get()), error);
    lumImage::Irradiance irradiance;
    lighting.getIrradiance(irradiance, nullptr);
    if (!lighting.hasLightCoeffs()) {
        for (const std::string& line : log)
            std::fprintf(stderr, "consumer: library: %s\n", line.c_str());
        std::fprintf(stderr, "consumer: no lighting without a table path\n");
        return 4;
    }
    const lumImage::PhongReflectance phong(8);
    lumImage::EnvironmentMap* map = lighting.getSpecularMap(phong, nullptr);
    lumUtil::setMessageHandler(nullptr, nullptr);
    if (!map || !map->image)
        return 5;
    bool order = false;
    for (const std::string& line : log)
        order = order || line.rfind("brdfOrder is ", 0) == 0;
    if (log.size() != 5 || !order) {
        std::fprintf(stderr, "consumer: %zu library lines, expected the 5 of the order analysis\n",
                     log.size());
        return 6;
    }
    std::printf("consumer ok (%zu library lines through the handler)\n", log.size());
    return 0;
}
