// lumImage: image-based lighting library. Licensed under the MIT licence.
// A host program built against the installed package.
#include <lumImage/lumImage.h>

#include <cstdio>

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
    std::printf("consumer ok\n");
    return 0;
}
