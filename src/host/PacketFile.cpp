// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Packet writer and reader for irradiance records, and the shared helpers of
// the packet format. The image writer lives with the pixel types, in
// src/image/ImagePacket.cpp.
#include "host/PacketCodec.h"

#include <lumImage/host/PacketFile.h>

#include <zlib.h>

#include <atomic>

namespace packetCodec {

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    // zlib's crc32_z answers its initial value for a null buffer, whatever
    // `crc` is: an empty range must leave the sum as it is.
    if (size == 0)
        return crc;
    return uint32_t(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

uint64_t imageByteCount(const lumImage::Image& image) {
    if (image.width <= 0 || image.height <= 0)
        return 0;
    return uint64_t(image.width) * uint64_t(image.height) * image.pixelSize();
}

bool pixelsAreSound(lumImage::PixelTypeId type, const void* pixels, uint64_t count) {
    if (type != lumImage::kSHCoeffs10)
        return true;
    const uint8_t* record = static_cast<const uint8_t*>(pixels);
    for (uint64_t i = 0; i < count; ++i, record += kPixelBytes[lumImage::kSHCoeffs10]) {
        if (int32_t(getU32(record)) != kRecordOrder ||
            int32_t(getU32(record + 4)) != kRecordCoefficients)
            return false;
    }
    return true;
}

namespace {
// Set by packetFile::registerImageTypes (or a test), read by every reader.
std::atomic<ImageFactory> installedImageFactory{nullptr};
} // namespace

void setImageFactory(ImageFactory factory) {
    installedImageFactory.store(factory, std::memory_order_release);
}

ImageFactory imageFactory() {
    return installedImageFactory.load(std::memory_order_acquire);
}

} // namespace packetCodec

namespace packetFile {

void writeIrradiance(ioWriteContext& context, const lumImage::Irradiance& irradiance) {
    for (const lumLinear::ProjMatrix* m : {&irradiance.red, &irradiance.green, &irradiance.blue})
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                context.writeDouble(m->m[row][col]);
}

void readIrradiance(ioReadContext& context, lumImage::Irradiance& irradiance) {
    lumImage::Irradiance record;
    for (lumLinear::ProjMatrix* m : {&record.red, &record.green, &record.blue})
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                m->m[row][col] = context.readDouble();
    if (context.ok())
        irradiance = record;
}

} // namespace packetFile
