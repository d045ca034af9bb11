// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// libFuzzer harness for the packet reader: the input is written to a file,
// opened with ioFileReadContext and read as a lighting sub-packet. Random bytes
// rarely survive the checksum, so each input is also tried with its trailer
// repaired (file length and CRC-32 made to fit), which lets the fuzzer reach
// the structural checks and the lighting reader behind them. An object that
// reads successfully is written back and read again.
//
// Seeds: fuzz/corpus/packet holds two small lighting sub-packets saved by
// writeSubPacket, a latitude-longitude probe of 8 x 4 and a vertical cross of
// 6 x 8, each with one cached map. Run with
//     fuzz_packet fuzz/corpus/packet
#include "host/PacketCodec.h"

#include <lumImage/host/PacketContext.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string tempPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumimage_fuzz_packet_" +
           std::to_string(::getpid()) + suffix;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

void readLighting(const std::string& path) {
    lumImage::ImageBasedLighting ibl;
    {
        ioFileReadContext context(path.c_str());
        ibl.readSubPacket(context);
        if (!context.ok())
            return;
    }
    // Round trip what was accepted.
    const std::string again = tempPath(".again");
    {
        ioFileWriteContext out(again.c_str());
        ibl.writeSubPacket(out);
        if (!out.close())
            std::abort(); // an accepted object must be writable
    }
    lumImage::ImageBasedLighting back;
    ioFileReadContext in(again.c_str());
    back.readSubPacket(in);
    if (!in.ok())
        std::abort(); // what the writer wrote, the reader must read
    std::remove(again.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = tempPath(".pkt");
    writeFile(path, data, size);
    readLighting(path);

    if (size >= packetCodec::kHeaderSize + packetCodec::kTrailerSize) {
        std::vector<uint8_t> fixed(data, data + size);
        uint8_t* length = fixed.data() + size - packetCodec::kTrailerSize + 24;
        for (int i = 0; i < 8; ++i)
            length[i] = uint8_t(uint64_t(size) >> (8 * i));
        const uint32_t crc = packetCodec::crc32Update(0, fixed.data(), size - 4);
        for (int i = 0; i < 4; ++i)
            fixed[size - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
        writeFile(path, fixed.data(), fixed.size());
        readLighting(path);
    }
    std::remove(path.c_str());
    return 0;
}
