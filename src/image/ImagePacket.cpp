// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The image side of the packet files: packetFile::writeImage, and the image
// factory through which the host layer's reader creates images of the stored
// pixel types, installed by packetFile::registerImageTypes.
#include "host/PacketCodec.h"

#include <lumImage/image/ImagePacket.h>
#include <lumImage/image/TypedImage.h>

#include <cstddef>

namespace {

// Pixels are stored as they are in memory, and the host layer checks stored
// records with its own table of the layouts: every pixel struct must have
// the size the table gives it, and a coefficient record must start with its
// order and its coefficient count.
template <class... Ts> constexpr bool pixelSizesAreStored(lumImage::PixelTypes<Ts...>) {
    return ((sizeof(Ts) == packetCodec::kPixelBytes[lumImage::PixelTypeOf<Ts>::id]) && ...);
}
static_assert(pixelSizesAreStored(lumImage::AllPixelTypes{}),
              "the packet format's pixel sizes are those of the pixel structs");
static_assert(offsetof(lumImage::SHCoeffs10, order) == 0 &&
                  offsetof(lumImage::SHCoeffs10, numCoeffs) == 4,
              "a coefficient record starts with its order and its count");
static_assert(sizeof(lumImage::SHCoeffs10::coeffs) / sizeof(lumImage::SHCoeffs10::coeffs[0]) ==
                      size_t(packetCodec::kRecordCoefficients) &&
                  (packetCodec::kRecordOrder + 1) * (packetCodec::kRecordOrder + 1) ==
                      packetCodec::kRecordCoefficients,
              "a coefficient record holds the coefficients of its order");

// imageCreateByType leaves coefficient records out; packets store them too.
lumImage::Image* createImage(lumImage::PixelTypeId type) {
    if (type == lumImage::kSHCoeffs10)
        return new lumImage::TypedImage<lumImage::SHCoeffs10>();
    return lumImage::imageCreateByType(type);
}

} // namespace

namespace packetFile {

void writeImage(ioWriteContext& context, const lumImage::Image* image) {
    if (image)
        context.storeImage(*image);
}

void registerImageTypes() {
    packetCodec::setImageFactory(createImage);
}

} // namespace packetFile
