// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "common/TestFiles.h"
#include "host/PacketCodec.h"

#include <lumImage/host/PacketFile.h>
#include <lumImage/image/ImagePacket.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace lumImage;
using lumtest::readBytes;
using lumtest::TempFolder;
using lumtest::writeBytes;

namespace {

// Same pixel type, size, wrap flags and pixel bytes.
bool sameImage(const Image& a, const Image& b) {
    // Type and size have to agree before any bytes are compared: the length below is worked out
    // from a alone, and memcmp reads that many bytes from b as well.
    if (a.pixelType != b.pixelType || a.width != b.width || a.height != b.height ||
        a.wrapU != b.wrapU || a.wrapV != b.wrapV)
        return false;
    const size_t bytes = size_t(a.width) * size_t(a.height) * a.pixelSize();
    // An image without pixels, such as 0 x 4, matches on its header alone, so null data pointers
    // never reach memcmp. With pixels, a null buffer on either side counts as a difference.
    // Comparing bytes lets a NaN pixel equal itself and tells -0.0 from 0.0, which a comparison of
    // values would not.
    return bytes == 0 || (a.data() && b.data() && std::memcmp(a.data(), b.data(), bytes) == 0);
}

// Stores a new checksum after the bytes were patched on purpose, so that the
// reader's structural checks are reached.
void resealChecksum(std::vector<uint8_t>& bytes) {
    // The sum starts from 0 and covers everything except the last four bytes, where it is stored
    // itself. The buffer must hold at least four bytes, or the unsigned subtraction wraps.
    const uint32_t crc = packetCodec::crc32Update(0, bytes.data(), bytes.size() - 4);
    // The lowest byte goes first: a sum of 0xCBF43926 is stored as 26 39 F4 CB.
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
}

// A folder that cannot be opened gives an empty list, the same as an empty folder. Names come in
// the order of readdir, which is unspecified, so the callers compare against a single expected
// name.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        // strcmp gives nonzero for a difference, so a name is kept when it differs from both "."
        // and "..".
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// An image of any pixel type filled with a byte pattern that differs per
// pixel type and position, NaN and odd half patterns included.
Image* patternImage(PixelTypeId type, int w, int h, bool wrapU, bool wrapV) {
    // The caller receives a bare pointer and must take ownership; the tests put it straight into a
    // lum::Reference. Coefficient images are built directly as a TypedImage, the other types
    // through imageCreateByType.
    Image* image = type == kSHCoeffs10 ? new TypedImage<SHCoeffs10>() : imageCreateByType(type);
    image->allocate(w, h);
    image->setWrap(wrapU, wrapV);
    uint8_t* bytes = static_cast<uint8_t*>(image->data());
    const size_t n = size_t(w) * size_t(h) * image->pixelSize();
    // The sum is cut to a byte: for a type numbered 0 the bytes run 165, 202, 239, 20 (276 - 256).
    // As 37 is odd, the sequence repeats only after 256 bytes, so a shifted or swapped pixel shows
    // up in the comparison.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(i * 37 + int(type) * 11 + 0xA5);
    // The byte pattern has also overwritten the two header fields of each record. They must be
    // valid again, because the writer rejects records of another order; order 10 goes with (10 +
    // 1) * (10 + 1) = 121 coefficients.
    if (type == kSHCoeffs10) {
        // Records keep their order and coefficient count.
        SHCoeffs10* records = static_cast<SHCoeffs10*>(image->data());
        for (int i = 0; i < w * h; ++i) {
            records[i].order = 10;
            records[i].numCoeffs = 121;
        }
    }
    return image;
}

} // namespace

TEST(PacketCodec, Crc32MatchesTheStandardCheckValue) {
    // The length 9 leaves out the terminating zero. In the second check the result for "1234" is
    // passed as the start value for "56789", which is what allows a file to be summed piece by
    // piece.
    const char* text = "123456789";
    EXPECT_EQ(packetCodec::crc32Update(0, text, 9), 0xCBF43926u);
    // Continuing over two halves gives the same value.
    EXPECT_EQ(packetCodec::crc32Update(packetCodec::crc32Update(0, text, 4), text + 4, 5),
              0xCBF43926u);
}

// The packet is a bool, an int, a sub-packet with another one nested in it, an empty sub-packet
// and a last int. The reader has to make the same calls in the same order, since values are found
// by position; the final INT_MAX shows that no earlier read consumed too much or too little.
TEST(PacketFile, ValuesComeBackInOrderAndNesting) {
    TempFolder dir;
    const std::string path = dir.file("values.pkt");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These are values that a detour through text or float could change: the sign of zero, a
    // subnormal (-1e-310 lies below the smallest normal double, about 2.2e-308), infinity and NaN.
    const double doubles[] = {0.0, -0.0, 1.5, -1e-310, std::numeric_limits<double>::infinity(),
                              nan};
    {
        ioFileWriteContext w(path.c_str());
        ASSERT_TRUE(w.ok()) << w.error().message();
        w.writeBool(true);
        w.writeInt(INT_MIN);
        w.startSubPacket();
        w.writeInt(-1);
        w.writeBool(false);
        w.startSubPacket();
        for (double d : doubles)
            w.writeDouble(d);
        w.endSubPacket();
        w.writeReference(nullptr, 0);
        w.endSubPacket();
        w.startSubPacket(); // empty
        w.endSubPacket();
        w.writeInt(INT_MAX);
        ASSERT_TRUE(w.close()) << w.error().message();
    }
    ioFileReadContext r(path.c_str());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r.readBool());
    EXPECT_EQ(r.readInt(), INT_MIN);
    r.startSubPacket();
    EXPECT_EQ(r.readInt(), -1);
    EXPECT_FALSE(r.readBool());
    r.startSubPacket();
    for (double d : doubles) {
        const double got = r.readDouble();
        // The bytes are compared because NaN is unequal to itself and -0.0 equals 0.0, so == would
        // fail on the one and miss a lost sign on the other.
        EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0) << d;
    }
    r.endSubPacket();
    // The pointer starts out non-null, as its own address, so finding null afterwards proves that
    // readReference stored it.
    void* ref = &ref;
    r.readReference(ref, 0);
    EXPECT_EQ(ref, nullptr);
    r.endSubPacket();
    r.startSubPacket();
    r.endSubPacket();
    EXPECT_EQ(r.readInt(), INT_MAX);
    EXPECT_TRUE(r.ok()) << r.error().message();
}

TEST(PacketFile, UnreadValuesOfASubPacketAreSkipped) {
    TempFolder dir;
    const std::string path = dir.file("skip.pkt");
    {
        ioFileWriteContext w(path.c_str());
        w.startSubPacket();
        w.writeInt(1);
        w.writeInt(2);
        w.startSubPacket();
        w.writeBool(true);
        w.endSubPacket();
        w.endSubPacket();
        w.writeInt(3);
        ASSERT_TRUE(w.close());
    }
    ioFileReadContext r(path.c_str());
    r.startSubPacket();
    EXPECT_EQ(r.readInt(), 1);
    // Two values are still unread here, the int 2 and the nested sub-packet. Ending the sub-packet
    // has to move past both; otherwise the next readInt would return 2 instead of 3.
    r.endSubPacket();
    EXPECT_EQ(r.readInt(), 3);
    EXPECT_TRUE(r.ok());
}

TEST(PacketFile, ImagesOfEveryPixelTypeRoundTripByteExact) {
    packetFile::registerImageTypes(); // the reader makes the images it hands out
    TempFolder dir;
    const std::string path = dir.file("images.pkt");
    struct Case {
        PixelTypeId type;
        int w, h;
        bool wrapU, wrapV;
    };
    // The last two cases have no pixels. The 0 x 4 image checks that each dimension is stored by
    // itself and not reset because the other is zero.
    const Case cases[] = {{kUByte, 3, 5, false, false},  {kByte4, 4, 2, true, false},
                          {kUInt, 1, 1, false, true},    {kInt4, 2, 3, true, true},
                          {kHalf4, 5, 3, true, false},   {kFloat, 7, 1, false, false},
                          {kFloat3, 8, 4, true, false},  {kFloat4, 2, 2, false, true},
                          {kDouble3, 3, 3, true, true},  {kSHCoeffs10, 2, 1, false, false},
                          {kFloat3, 0, 0, false, false}, {kFloat, 0, 4, true, false}};
    // The references keep the originals alive beyond the writer's scope, since the images read
    // back are compared with them further down.
    std::vector<lum::Reference<Image>> written;
    {
        ioFileWriteContext w(path.c_str());
        for (const Case& c : cases)
            written.emplace_back(patternImage(c.type, c.w, c.h, c.wrapU, c.wrapV));
        w.startSubPacket();
        // Each image has to be stored before a reference to it is written. Storing it twice must
        // add one record only, which the image count checks after opening.
        for (const auto& image : written) {
            packetFile::writeImage(w, image.get());
            packetFile::writeImage(w, image.get()); // stored once
            w.writeReference(image.get(), 0);
        }
        // A null image adds no record, so the count still equals the number of cases, while a null
        // reference is a value in the stream and is read back below.
        packetFile::writeImage(w, nullptr); // stores nothing
        w.writeReference(nullptr, 0);
        w.endSubPacket();
        ASSERT_TRUE(w.close()) << w.error().message();
    }
    ioFileReadContext r(path.c_str());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.imageCount(), int(written.size()));
    r.startSubPacket();
    for (const auto& image : written) {
        void* got = nullptr;
        r.readReference(got, 0);
        ASSERT_NE(got, nullptr);
        // No reference is taken here, so the image is used only while the reader that handed it
        // out is still open.
        const Image& back = *static_cast<Image*>(got);
        EXPECT_TRUE(sameImage(back, *image))
            << "pixel type " << image->pixelType << " " << image->width << "x" << image->height;
        // sameImage measures both buffers with the pixel size of its first argument, so the sizes
        // are compared separately.
        EXPECT_EQ(back.pixelSize(), image->pixelSize());
    }
    void* none = &none;
    r.readReference(none, 0);
    EXPECT_EQ(none, nullptr);
    r.endSubPacket();
    EXPECT_TRUE(r.ok()) << r.error().message();
}

TEST(PacketFile, RestoredImagesOutliveTheContextWhileReferenced) {
    packetFile::registerImageTypes();
    TempFolder dir;
    const std::string path = dir.file("keep.pkt");
    lum::Reference<Image> original(patternImage(kFloat3, 4, 2, true, false));
    {
        ioFileWriteContext w(path.c_str());
        packetFile::writeImage(w, original.get());
        w.writeReference(original.get(), 0);
        ASSERT_TRUE(w.close());
    }
    lum::Reference<Image> kept;
    {
        ioFileReadContext r(path.c_str());
        void* p = nullptr;
        r.readReference(p, 0);
        // The reference has to be taken while the reader still exists. Once the reader is gone, a
        // bare pointer would no longer keep the image alive.
        kept = static_cast<Image*>(p);
    }
    ASSERT_TRUE(kept);
    // A count of 1 means that the reader gave up its own hold when it was destroyed and that kept
    // is now the sole owner.
    EXPECT_EQ(kept->refCount(), 1);
    EXPECT_TRUE(sameImage(*kept, *original));
}

// The host layer checks a file whole without knowing the pixel types; only
// making an image needs them, so a program that never registered them opens
// a file of images and fails, with its reason, at the first reference to one.
TEST(PacketFile, ImagesAreMadeWithTheRegisteredPixelTypesOnly) {
    TempFolder dir;
    const std::string path = dir.file("types.pkt");
    lum::Reference<Image> original(patternImage(kSHCoeffs10, 2, 2, false, true));
    // The factory is shared by the whole process and another test may have registered it already,
    // so it is cleared to reproduce a program that never did.
    packetCodec::setImageFactory(nullptr);
    {
        ioFileWriteContext w(path.c_str());
        packetFile::writeImage(w, original.get());
        w.writeReference(original.get(), 0);
        ASSERT_TRUE(w.close()) << w.error().message();
    }
    {
        ioFileReadContext r(path.c_str());
        ASSERT_TRUE(r.ok()) << r.error().message();
        // The image is counted although it cannot be made: opening checks the records, and the
        // factory is needed only at readReference below.
        EXPECT_EQ(r.imageCount(), 1);
        void* p = &p;
        r.readReference(p, 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(r.error().code(), packetFile::kWrongUse);
        EXPECT_NE(std::strstr(r.error().message(), "registerImageTypes"), nullptr)
            << r.error().message();
    }
    // This puts the factory back for this test and for those that follow. A new reader is opened
    // as well, because the first error of a reader stays with it.
    packetFile::registerImageTypes();
    ioFileReadContext r(path.c_str());
    void* p = nullptr;
    r.readReference(p, 0);
    ASSERT_NE(p, nullptr) << r.error().message();
    EXPECT_TRUE(sameImage(*static_cast<Image*>(p), *original));
}

TEST(PacketFile, IrradianceRoundTripsAndIsKeptOnError) {
    TempFolder dir;
    const std::string path = dir.file("irr.pkt");
    Irradiance in;
    // Entry i goes to row i / 4 and column i % 4, so i = 6 fills m[1][2]. The channels differ in
    // scale and the matrices are not symmetric, so swapped channels or a transposed matrix would
    // be noticed.
    for (int i = 0; i < 16; ++i) {
        in.red.m[i / 4][i % 4] = i * 0.1 - 0.7;
        in.green.m[i / 4][i % 4] = -i * 1e-9;
        in.blue.m[i / 4][i % 4] = i * 1e12;
    }
    {
        ioFileWriteContext w(path.c_str());
        packetFile::writeIrradiance(w, in);
        // This int stands where a second record would begin, so the second readIrradiance below
        // meets a value that is no record.
        w.writeInt(7);
        ASSERT_TRUE(w.close());
    }
    ioFileReadContext r(path.c_str());
    Irradiance out;
    out.clear();
    packetFile::readIrradiance(r, out);
    EXPECT_EQ(std::memcmp(&out, &in, sizeof in), 0);
    // A second record is not there: the record read keeps its values.
    Irradiance kept = out;
    packetFile::readIrradiance(r, kept);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(std::memcmp(&kept, &in, sizeof in), 0);
}

// The file holds a bool, a sub-packet with one int, and a null reference of kind 0. Each case
// makes calls that do not fit this layout and names a part of the message it expects. The file
// itself is valid, so the error must come from the reads and not from opening.
TEST(PacketFile, ReadsThatDoNotFitThePacketFail) {
    TempFolder dir;
    const std::string path = dir.file("misuse.pkt");
    {
        ioFileWriteContext w(path.c_str());
        w.writeBool(true);
        w.startSubPacket();
        w.writeInt(5);
        w.endSubPacket();
        w.writeReference(nullptr, 0);
        ASSERT_TRUE(w.close());
    }
    struct Case {
        const char* name;
        void (*steps)(ioReadContext&);
        const char* messagePart;
    };
    const Case cases[] = {
        {"wrong type", [](ioReadContext& r) { r.readInt(); }, "expected an int, found a bool"},
        {"past sub-packet end",
         [](ioReadContext& r) {
             // The bool is read first to reach the sub-packet. That holds a single int, so the
             // second readInt must stop at its end although the packet itself goes on with a
             // reference.
             r.readBool();
             r.startSubPacket();
             r.readInt();
             r.readInt();
         },
         "past the end of a sub-packet"},
        {"past packet end",
         [](ioReadContext& r) {
             r.readBool();
             r.startSubPacket();
             r.endSubPacket();
             void* p;
             r.readReference(p, 0);
             // The reference was the last value of the packet, so nothing is left for this read.
             r.readBool();
         },
         "past the end of the packet"},
        {"unmatched end", [](ioReadContext& r) { r.endSubPacket(); }, "without a matching"},
        {"not a sub-packet", [](ioReadContext& r) { r.startSubPacket(); },
         "expected a sub-packet, found a bool"},
        {"wrong reference kind",
         [](ioReadContext& r) {
             r.readBool();
             r.startSubPacket();
             r.endSubPacket();
             void* p;
             // The stored reference has kind 0; asking for kind 3 must fail even though the
             // reference is null.
             r.readReference(p, 3);
         },
         "kind 3"},
    };
    for (const Case& c : cases) {
        // An error is permanent for its reader, so each case opens the file anew.
        ioFileReadContext r(path.c_str());
        ASSERT_TRUE(r.ok());
        c.steps(r);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().code(), packetFile::kWrongUse) << c.name;
        EXPECT_NE(std::strstr(r.error().message(), c.messagePart), nullptr)
            << c.name << ": " << r.error().message();
        // After an error every read gives the default and the first error stays.
        const std::string first = r.error().message();
        void* p = &p;
        r.readReference(p, 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_FALSE(r.readBool());
        EXPECT_EQ(r.readInt(), 0);
        EXPECT_EQ(r.readDouble(), 0.0);
        // first is a copy of the text, so this also catches a later failed read that overwrites
        // the message in place.
        EXPECT_EQ(first, r.error().message());
    }
}

TEST(PacketFile, DamagedFilesAreRefusedOnOpening) {
    TempFolder dir;
    const std::string path = dir.file("good.pkt");
    lum::Reference<Image> image(patternImage(kFloat3, 3, 2, true, false));
    {
        ioFileWriteContext w(path.c_str());
        packetFile::writeImage(w, image.get());
        w.startSubPacket();
        w.writeInt(42);
        w.writeReference(image.get(), 0);
        w.endSubPacket();
        ASSERT_TRUE(w.close());
    }
    const std::vector<uint8_t> good = readBytes(path);
    // The reference is the last value written and its id makes up its last four bytes; ending a
    // sub-packet adds nothing after it. The id therefore lies directly before the trailer. Writing
    // anything after the reference above would shift this offset and the ones derived from it.
    const size_t refId = good.size() - packetCodec::kTrailerSize - 4; // id of the reference

    struct Case {
        const char* name;
        std::vector<uint8_t> (*damage)(std::vector<uint8_t>, size_t);
        int code;
    };
    // Each function receives its own copy of the good bytes. Cases that aim at a check other than
    // the checksum reseal the bytes after the change, so that a checksum mismatch cannot be the
    // reason for the refusal.
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>, size_t) { return std::vector<uint8_t>(); },
         packetFile::kNotAPacketFile},
        {"text file",
         [](std::vector<uint8_t>, size_t) {
             const std::string t = "hello, this is not a packet file at all\n";
             return std::vector<uint8_t>(t.begin(), t.end());
         },
         packetFile::kNotAPacketFile},
        {"newer version",
         [](std::vector<uint8_t> b, size_t) {
             b[8] = 2;
             resealChecksum(b);
             return b;
         },
         packetFile::kUnsupportedVersion},
        {"truncated",
         [](std::vector<uint8_t> b, size_t) {
             b.resize(b.size() - 10);
             return b;
         },
         packetFile::kTruncated},
        {"bytes appended",
         [](std::vector<uint8_t> b, size_t) {
             // Extra bytes get the same code as missing ones: in both cases the trailer no longer
             // sits where the end of the file says it should.
             b.push_back(0);
             return b;
         },
         packetFile::kTruncated},
        {"flipped pixel byte",
         [](std::vector<uint8_t> b, size_t) {
             // The checksum is deliberately left as it was. The offset skips the file header and
             // the record of the first image and lands on byte 5 of its pixels.
             b[packetCodec::kHeaderSize + packetCodec::kImageRecordSize + 5] ^= 0x10;
             return b;
         },
         packetFile::kChecksumMismatch},
        {"dangling reference",
         [](std::vector<uint8_t> b, size_t at) {
             // The file holds one image, so id 9 refers to nothing.
             b[at] = 9;
             resealChecksum(b);
             return b;
         },
         packetFile::kMalformed},
        {"bad image header",
         [](std::vector<uint8_t> b, size_t) {
             b[packetCodec::kHeaderSize + 4] = 10; // pixel type 10
             resealChecksum(b);
             return b;
         },
         packetFile::kMalformed},
        {"pixel count whose byte count wraps to zero",
         [](std::vector<uint8_t> b, size_t) {
             // 2^30 x 2^29 records of 2912 bytes are 2^64 * 91 bytes: a
             // 64-bit product that wraps to the stored count of 0.
             uint8_t* r = b.data() + packetCodec::kHeaderSize;
             // These are the first four 32-bit fields of the image record, lowest byte first; the
             // pixel type sits at offset 4, the byte that the previous case changes. 2912 is 32 *
             // 91, so 2^30 * 2^29 * 2^5 gives the factor 2^64 that vanishes in 64 bits.
             const uint32_t fields[] = {1, uint32_t(kSHCoeffs10), 1u << 30, 1u << 29};
             for (int f = 0; f < 4; ++f)
                 for (int i = 0; i < 4; ++i)
                     r[4 * f + i] = uint8_t(fields[f] >> (8 * i));
             // The stored byte count takes the eight bytes from offset 20. Set to zero it agrees
             // with the wrapped product, so comparing the two alone would accept the record.
             std::fill(r + 20, r + 28, uint8_t(0));
             resealChecksum(b);
             return b;
         },
         packetFile::kMalformed},
        {"sub-packet longer than the stream",
         [](std::vector<uint8_t> b, size_t at) {
             // Going back from the id, this passes the 5 bytes in front of it in the reference,
             // the 5 of the int and the 4 of the length, 14 in all, and so reaches the first and
             // lowest byte of the length.
             b[at - 4 - 5 - 5] = 200; // length byte of the sub-packet
             resealChecksum(b);
             return b;
         },
         packetFile::kMalformed},
    };
    for (const Case& c : cases) {
        const std::string bad = dir.file(std::string("bad_") + c.name + ".pkt");
        writeBytes(bad, c.damage(good, refId));
        ioFileReadContext r(bad.c_str());
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name << ": " << r.error().message();
        EXPECT_NE(std::strstr(r.error().message(), bad.c_str()), nullptr)
            << "the message names the file: " << r.error().message();
        // A refused file must behave like an empty one: it reports no images and reads give
        // defaults.
        EXPECT_EQ(r.imageCount(), 0);
        EXPECT_EQ(r.readInt(), 0);
    }
    // A file that is absent is an I/O error, unlike the empty file above, which can be opened but
    // is not a packet.
    ioFileReadContext missing(dir.file("missing.pkt").c_str());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), packetFile::kIOError);
}

// The checksum is summed as the file is streamed, before it is held whole: a
// packet padded to 1 GB (a sparse file, costing no disk) whose trailer gives
// that length is refused as damaged in a child whose address space may grow
// by 64 MiB only.
TEST(PacketFile, ALargeDamagedFileIsRefusedWithoutHoldingIt) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    TempFolder dir;
    const std::string path = dir.file("padded.pkt");
    {
        ioFileWriteContext w(path.c_str());
        w.writeInt(42);
        ASSERT_TRUE(w.close());
    }
    const std::vector<uint8_t> good = readBytes(path);
    const uint64_t size = uint64_t(1) << 30;
    std::vector<uint8_t> trailer(good.end() - long(packetCodec::kTrailerSize), good.end());
    // Bytes 24 to 31 of the trailer hold the file length, lowest byte first. For 2^30 only the
    // fourth of them is nonzero, with the value 0x40.
    for (int i = 0; i < 8; ++i)
        trailer[24 + size_t(i)] = uint8_t(size >> (8 * i));
    // Without O_TRUNC the original header stays at the start. Writing the trailer far beyond the
    // old end leaves a hole that reads as zeros, and the file ends at exactly 1 GiB. The checksum
    // in the trailer still belongs to the small file, so it cannot fit the padded one.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), off_t(size - trailer.size())),
              ssize_t(trailer.size()));
    ::close(fd);

    long pages = 0;
    // The first number in statm is the size of the address space in pages. It is read before the
    // fork, and the child starts with the same size.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    ASSERT_GT(pages, 0);
    // The limit is set in a child so that the test program keeps its own address space
    // unrestricted. The child reports through its exit status and leaves by _exit, which skips the
    // exit handlers and the buffered output it inherited.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(120);
        // With 50000 pages of 4096 bytes, for example, the limit is 204800000 + 67108864 =
        // 271908864 bytes, far too little to hold the file of 1073741824 bytes.
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        const rlimit lim{limit, limit};
        ::setrlimit(RLIMIT_AS, &lim);
        int status = 3;
        try {
            ioFileReadContext r(path.c_str());
            // Only a checksum mismatch counts as success. Any other error gives 4, so a refusal
            // for a different reason does not pass unnoticed.
            status = r.ok() ? 2 : r.error().code() == packetFile::kChecksumMismatch ? 0 : 4;
        } catch (const std::bad_alloc&) {
            status = 5;
        }
        ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal, as the alarm does after 120 seconds, has no exit status, so a
    // hang fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: opened, 4: another failure, 5: out of memory";
}

TEST(PacketFile, EverySingleByteDamageIsDetected) {
    TempFolder dir;
    const std::string path = dir.file("small.pkt");
    // The image is tiny because the loop below writes and opens four files for each byte of the
    // packet.
    lum::Reference<Image> image(patternImage(kHalf4, 2, 1, true, false));
    {
        ioFileWriteContext w(path.c_str());
        packetFile::writeImage(w, image.get());
        w.startSubPacket();
        w.writeBool(true);
        w.writeReference(image.get(), 0);
        w.endSubPacket();
        ASSERT_TRUE(w.close());
    }
    const std::vector<uint8_t> good = readBytes(path);
    const std::string bad = dir.file("bad.pkt");
    for (size_t i = 0; i < good.size(); ++i) {
        // The masks flip the lowest bit, the highest bit and all bits. None is zero, so the byte
        // always changes, and the loop reaches the header and the trailer as well as the contents.
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> b = good;
            b[i] ^= mask;
            writeBytes(bad, b);
            EXPECT_FALSE(ioFileReadContext(bad.c_str()).ok()) << "byte " << i;
        }
        // This keeps the first i bytes, so the lengths run from an empty file up to one byte short
        // of the whole.
        writeBytes(bad, std::vector<uint8_t>(good.begin(), good.begin() + long(i)));
        EXPECT_FALSE(ioFileReadContext(bad.c_str()).ok()) << "truncated to " << i;
    }
}

// The target starts as a valid file. Each case then misuses a new writer on the same path, and the
// old bytes must survive both the failed close and the end of the writer.
TEST(PacketFile, WriterMisuseFailsAndKeepsThePreviousFile) {
    TempFolder dir;
    const std::string path = dir.file("target.pkt");
    {
        ioFileWriteContext w(path.c_str());
        w.writeInt(1);
        ASSERT_TRUE(w.close());
    }
    const std::vector<uint8_t> previous = readBytes(path);
    lum::Reference<Image> stray(patternImage(kFloat, 2, 2, false, false));

    struct Case {
        const char* name;
        void (*steps)(ioFileWriteContext&, const Image*);
    };
    const Case cases[] = {
        {"sub-packet left open",
         [](ioFileWriteContext& w, const Image*) {
             w.startSubPacket();
             w.writeInt(2);
         }},
        {"unmatched end", [](ioFileWriteContext& w, const Image*) { w.endSubPacket(); }},
        {"reference to an image not stored",
         [](ioFileWriteContext& w, const Image* i) { w.writeReference(i, 0); }},
        {"reference of an unknown kind",
         [](ioFileWriteContext& w, const Image* i) {
             // The image is stored first so that the kind is the only thing wrong with the
             // reference.
             packetFile::writeImage(w, i);
             w.writeReference(i, 4);
         }},
        {"coefficient records of another order",
         [](ioFileWriteContext& w, const Image*) {
             // The reader refuses such a file, so the writer must not call
             // it complete.
             lum::Reference<Image> records(patternImage(kSHCoeffs10, 2, 1, false, false));
             // Only the second record is changed, so checking the first one alone would not be
             // enough.
             static_cast<SHCoeffs10*>(records->data())[1].order = 9;
             packetFile::writeImage(w, records.get());
         }},
        {"nested deeper than a reader accepts",
         [](ioFileWriteContext& w, const Image*) {
             // The <= opens one level more than kMaxDepth. All levels are closed again, so the
             // depth is the only fault and not a sub-packet left open.
             for (int i = 0; i <= packetCodec::kMaxDepth; ++i)
                 w.startSubPacket();
             for (int i = 0; i <= packetCodec::kMaxDepth; ++i)
                 w.endSubPacket();
         }},
    };
    for (const Case& c : cases) {
        {
            // The inner scope destroys the writer before the target is read again, so whatever its
            // destructor does is covered too.
            ioFileWriteContext w(path.c_str());
            c.steps(w, stray.get());
            EXPECT_FALSE(w.close()) << c.name;
            EXPECT_EQ(w.error().code(), packetFile::kWrongUse) << c.name;
            EXPECT_FALSE(w.close()) << "close keeps its result";
        }
        EXPECT_EQ(readBytes(path), previous) << c.name;
    }
    {
        // Abandoned without close: the previous file stays.
        ioFileWriteContext w(path.c_str());
        w.writeInt(99);
    }
    EXPECT_EQ(readBytes(path), previous);
    // By now six writers have failed and one was abandoned on this path, and none may leave
    // anything beside the target.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"target.pkt"})
        << "no temporary file is left behind";

    {
        // The deepest nesting is written and read back.
        ioFileWriteContext w(path.c_str());
        for (int i = 0; i < packetCodec::kMaxDepth; ++i)
            w.startSubPacket();
        w.writeInt(64);
        for (int i = 0; i < packetCodec::kMaxDepth; ++i)
            w.endSubPacket();
        ASSERT_TRUE(w.close()) << w.error().message();
        // The writer is already closed, so the target is complete here. The sub-packets are not
        // ended on the reading side, which is no error for a reader.
        ioFileReadContext r(path.c_str());
        for (int i = 0; i < packetCodec::kMaxDepth; ++i)
            r.startSubPacket();
        EXPECT_EQ(r.readInt(), 64);
        EXPECT_TRUE(r.ok()) << r.error().message();
    }

    // The folder does not exist, so the writer already fails when it is created, and close must
    // report the failure too.
    ioFileWriteContext nowhere(dir.file("no/such/folder.pkt").c_str());
    EXPECT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error().code(), packetFile::kIOError);
    EXPECT_FALSE(nowhere.close());
}

TEST(PacketFile, CloseReplacesThePreviousFile) {
    TempFolder dir;
    const std::string path = dir.file("replace.pkt");
    // The first round creates the file and the second replaces it. The repeated close returns the
    // stored result and must not turn a success into a failure.
    for (int value : {1, 2}) {
        ioFileWriteContext w(path.c_str());
        w.writeInt(value);
        ASSERT_TRUE(w.close());
        EXPECT_TRUE(w.close());
    }
    ioFileReadContext r(path.c_str());
    EXPECT_EQ(r.readInt(), 2);
    // Exactly one entry shows that replacing leaves neither a temporary file nor a copy of the old
    // one.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"replace.pkt"});
}
