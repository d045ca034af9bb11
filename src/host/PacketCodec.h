// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Pieces of the packet file format shared by the writer, the reader and the
// tests: tags, record sizes, little-endian access, CRC-32, and the hook through
// which the image layer lets the reader create images.
#pragma once

#include <lumImage/host/Image.h>
#include <lumImage/host/PixelTypeId.h>

#include <cstddef>
#include <cstdint>

namespace packetCodec {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The packet format stores pixel arrays as they are in memory, little-endian."
#endif

/// "\x89LUM\r\n\x1a\n": the high byte and the line endings catch transfers that
/// are not byte-exact.
constexpr uint8_t kMagic[8] = {0x89, 'L', 'U', 'M', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kEndMarker[8] = {'L', 'U', 'M', 'P', 'K', 'E', 'N', 'D'};
constexpr uint32_t kVersion = 1;

constexpr size_t kHeaderSize = 16;      // magic, version, flags
constexpr size_t kImageRecordSize = 28; // before the pixel bytes
constexpr size_t kTrailerSize = 44;     // bounds, count, length, end marker, CRC
constexpr int kMaxDepth = 64;           // sub-packet nesting a reader accepts

enum : uint8_t {
    kTagBool = 1,
    kTagInt = 2,
    kTagDouble = 3,
    kTagReference = 4,
    kTagSubPacket = 5,
};

/// Payload bytes after the tag; 0 for an unknown tag. A sub-packet's payload
/// is its length field; its content follows.
inline size_t payloadSize(uint8_t tag) {
    switch (tag) {
    case kTagBool:
        return 1;
    case kTagInt:
        return 4;
    case kTagDouble:
        return 8;
    case kTagReference:
        return 8;
    case kTagSubPacket:
        return 4;
    default:
        return 0;
    }
}

inline uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t getU64(const uint8_t* p) {
    return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32;
}

/// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320; zlib's crc32, the one
/// PNG uses too), continued from `crc`; start with 0. It detects every change
/// confined to 32 consecutive bits, so every single damaged byte.
uint32_t crc32Update(uint32_t crc, const void* data, size_t size);

/// width * height * pixel size, in 64 bits (0 for negative sizes).
uint64_t imageByteCount(const lumImage::Image& image);

/// What the packet files need to know about pixels beyond the Image base
/// class. The host layer cannot name the pixel types; the image layer, which
/// defines them, installs this while the library loads (src/image/ImagePacket.cpp,
/// the file that also defines packetFile::writeImage, so that every program
/// that stores images links it).
struct ImageSupport {
    /// A new, empty image of the pixel type; null for an unknown type.
    lumImage::Image* (*create)(lumImage::PixelTypeId type);
    /// False when the pixel bytes are unusable as the pixel type: coefficient
    /// records must say order 10 with 121 coefficients.
    bool (*pixelsAreSound)(const lumImage::Image& image);
};

/// Installs the image support; null removes it.
void setImageSupport(const ImageSupport* support);

/// The installed image support, or null when the image layer is not linked
/// (a reader then refuses files that hold images).
const ImageSupport* imageSupport();

} // namespace packetCodec
