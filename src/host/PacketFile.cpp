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
