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

namespace {
// Installed during the library's static initialisation, read afterwards.
std::atomic<const ImageSupport*> installedImageSupport{nullptr};
} // namespace

void setImageSupport(const ImageSupport* support) {
    installedImageSupport.store(support, std::memory_order_release);
}

const ImageSupport* imageSupport() {
    return installedImageSupport.load(std::memory_order_acquire);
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
