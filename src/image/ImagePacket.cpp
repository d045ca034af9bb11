// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The image side of the packet files: packetFile::writeImage, and the image
// support through which the host layer's reader creates images of the stored
// pixel types and the writer checks coefficient records.
#include "host/PacketCodec.h"

#include <lumImage/image/ImagePacket.h>
#include <lumImage/image/TypedImage.h>

namespace {

bool coefficientRecordsAreSound(const lumImage::Image& image) {
    if (image.pixelType != lumImage::kSHCoeffs10)
        return true;
    const auto& typed = lumImage::typed<lumImage::SHCoeffs10>(image);
    const size_t n = size_t(packetCodec::imageByteCount(image) / sizeof(lumImage::SHCoeffs10));
    for (size_t i = 0; i < n; ++i) {
        if (typed.pixels[i].order != 10 || typed.pixels[i].numCoeffs != 121)
            return false;
    }
    return true;
}

// imageCreateByType leaves coefficient records out; packets store them too.
lumImage::Image* createImage(lumImage::PixelTypeId type) {
    if (type == lumImage::kSHCoeffs10)
        return new lumImage::TypedImage<lumImage::SHCoeffs10>();
    return lumImage::imageCreateByType(type);
}

const packetCodec::ImageSupport kImageSupport = {createImage, coefficientRecordsAreSound};

// Installed while the library loads, before any packet can be read.
struct InstallImageSupport {
    InstallImageSupport() { packetCodec::setImageSupport(&kImageSupport); }
};
const InstallImageSupport kInstall;

} // namespace

namespace packetFile {

void writeImage(ioWriteContext& context, const lumImage::Image* image) {
    if (image)
        context.storeImage(*image);
}

} // namespace packetFile
