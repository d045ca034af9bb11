// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Packet writer and reader for irradiance records, and the shared helpers of
// the packet format. The image writer lives with the pixel types, in
// src/image/ImagePacket.cpp.
#include "host/PacketCodec.h"

#include <lumImage/host/PacketFile.h>

#include <atomic>

namespace packetCodec {

namespace {

struct CrcTable {
    uint32_t v[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};

const CrcTable kCrcTable;

} // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; ++i)
        c = kCrcTable.v[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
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
