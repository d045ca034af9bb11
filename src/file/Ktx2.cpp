// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 2 writing and reading (Ktx2.h). One layout is written and the reader
// accepts exactly that layout: the fields follow the KTX 2 container's
// sections in order, each value named once below and used both for writing
// and for checking.
#include <lumImage/file/Ktx2.h>

#include <lumImage/file/RawImage.h>
#include <lumImage/host/File.h>

#include "TextureLevels.h"
#include <lumImage/host/Half.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace lumImage::bake {

namespace {

// Turns a texture of RGBA float images into a KTX 2 file of 16-bit floats and back. On the way
// out, emitKtx2 lays out the sections after the level index first, since the header and index need
// their offsets, and then hands the file to a sink that gathers it in a string or passes it to an
// OutputFile. On the way in, decodeKtx2 computes the same offsets and lengths itself and refuses a
// file whose fields differ. Both directions build the descriptor with descriptorWords and check
// callers' keys with keyProblem, so a change to the layout has to be made on both sides.
constexpr uint8_t kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                     0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kVkFormatR16G16B16A16Sfloat = 97;
constexpr uint32_t kTypeSize = 2;       // one 16-bit component
constexpr uint32_t kTexelBytes = 8;     // four of them
constexpr uint32_t kLevelAlignment = 8; // lcm(kTexelBytes, 4)
constexpr size_t kHeaderBytes = 80;     // identifier, nine fields, the index
// Three 64-bit fields: byte offset, stored length and uncompressed length.
constexpr size_t kLevelIndexEntryBytes = 24;

constexpr const char* kOrientationKey = "KTXorientation";
constexpr const char* kWriterKey = "KTXwriter";
// Rows run down from the top, columns to the right: the order the images'
// rows are stored in, and the one the container asks of cube faces.
constexpr const char* kOrientation = "rd";

/// The data format descriptor of VK_FORMAT_R16G16B16A16_SFLOAT, as 32-bit
/// words: dfdTotalSize, then the basic descriptor block.
std::vector<uint32_t> descriptorWords() {
    constexpr uint32_t kModelRgbsda = 1, kPrimariesBt709 = 1, kTransferLinear = 1;
    constexpr uint32_t kFlagsStraightAlpha = 0;
    // With four samples the block is 24 + 64 = 88 bytes, and dfdTotalSize, which counts its own
    // word, is 92.
    constexpr uint32_t kSampleCount = 4, kBlockBytes = 24 + 16 * kSampleCount;
    // The sample qualifiers, the top nibble of channelType's byte: float (0x80)
    // and signed (0x40); channel ids red 0, green 1, blue 2, alpha 15.
    constexpr uint32_t kFloatSigned = 0x80 | 0x40;
    constexpr uint32_t kChannels[kSampleCount] = {0, 1, 2, 15};
    constexpr uint32_t kMinusOne = 0xBF800000u, kOne = 0x3F800000u; // -1.0f, 1.0f
    // Fields narrower than a word are packed from the low bits up, which gives their byte order in
    // the file because putU32 writes the low byte first.
    std::vector<uint32_t> w = {
        4 + kBlockBytes,       // dfdTotalSize
        0,                     // vendorId 0 (Khronos), descriptorType 0 (basic)
        2 | kBlockBytes << 16, // versionNumber 2, descriptorBlockSize
        kModelRgbsda | kPrimariesBt709 << 8 | kTransferLinear << 16 | kFlagsStraightAlpha << 24,
        0,           // texelBlockDimension0..3: 1 x 1 x 1 x 1, stored minus one
        kTexelBytes, // bytesPlane0 8, bytesPlane1..3 0
        0,           // bytesPlane4..7
    };
    for (uint32_t s = 0; s < kSampleCount; ++s) {
        const uint32_t bitOffset = 16 * s, bitLengthMinusOne = 15;
        // Alpha, the last sample, starts at bit 48 and has qualifiers and channel 0xC0 | 15 =
        // 0xCF, so its word is 0xCF0F0030.
        w.push_back(bitOffset | bitLengthMinusOne << 16 | (kFloatSigned | kChannels[s]) << 24);
        w.push_back(0); // samplePosition0..3
        w.push_back(kMinusOne);
        w.push_back(kOne);
    }
    // 7 words and 4 for each of the 4 samples make 23, the 92 bytes dfdTotalSize states.
    return w;
}

// Shifting the bytes out low end first gives little-endian output whatever the host's byte order.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Counts from the start of `out`, not of the file, so the two must agree modulo `alignment` when
// it is called. Adds nothing when the size is already a multiple.
void padTo(std::string& out, size_t alignment) {
    while (out.size() % alignment != 0)
        out.push_back('\0');
}

// Built from single bytes, so `p` needs no alignment; the caller must have made sure that four
// bytes are there. The casts come before the shifts so that a top byte of 0x80 or more does not
// overflow an int.
uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t getU64(const uint8_t* p) {
    return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32;
}

/// Why `key` cannot be one of the caller's keys, or empty.
std::string keyProblem(const std::string& key) {
    if (key.empty())
        return "an empty key";
    // A NUL ends the key in the file, so the reader would take the rest of such a key for the
    // start of the value.
    if (key.find('\0') != std::string::npos)
        return "a key with a NUL";
    // The container keeps keys starting with KTX or ktx for itself.
    if (key.compare(0, 3, "KTX") == 0 || key.compare(0, 3, "ktx") == 0)
        return "the reserved key \"" + key + "\"";
    return "";
}

/// The key/value entries in the order they are written: sorted by key.
std::vector<std::pair<std::string, std::string>> keyValues(const Ktx2Texture& t,
                                                           const std::string& name) {
    // The two entries the file itself needs. They bypass keyProblem, which would refuse their KTX
    // prefix.
    std::vector<std::pair<std::string, std::string>> kv = {{kOrientationKey, kOrientation},
                                                           {kWriterKey, t.writer}};
    // Holds the caller's keys only: none can equal the two above, because keyProblem refuses their
    // prefix first.
    std::set<std::string> seen;
    for (const auto& [key, value] : t.metadata) {
        const std::string problem = keyProblem(key);
        if (!problem.empty())
            throw fileFailure(name, "cannot write KTX 2: " + problem);
        if (!seen.insert(key).second)
            throw fileFailure(name, "cannot write KTX 2: the key \"" + key + "\" is given twice");
        kv.emplace_back(key, value);
    }
    // Runs over the whole list so that the writer's name is checked as well as the caller's
    // values.
    for (const auto& entry : kv)
        if (entry.second.find('\0') != std::string::npos)
            throw fileFailure(name, "cannot write KTX 2: the value of \"" + entry.first +
                                        "\" holds a NUL");
    // The keys are distinct by now, so the values never decide the order. decodeKtx2 insists on
    // this ascending order.
    std::sort(kv.begin(), kv.end());
    return kv;
}

} // namespace

namespace {

/// Samples converted by one task.
constexpr size_t kChunk = size_t(1) << 15;

/// The file for texture `t` (whose images' samples `source` gives, one at a
/// time, when there is one), handed to `sink` in pieces: the header, index,
/// descriptor and key/value data, then every image, smallest level first.
template <class Sink>
void emitKtx2(const Ktx2Texture& t, const std::string& name, const Ktx2ImageSource* source,
              Sink&& sink) {
    const auto refuse = [&](const std::string& why) {
        return fileFailure(name, "cannot write KTX 2: " + why);
    };
    // Comes before the first call of `sink`, so a texture refused here has produced no output.
    checkTextureShape(
        t, 4, "RGBA",
        [source](const Ktx2Image& image) {
            // With a source the images' own sample vectors are not consulted, and the count is
            // taken from the stated size instead.
            return source ? size_t(image.width) * size_t(image.height) * 4 : image.rgba.size();
        },
        refuse);
    const int levelCount = int(t.levels.size());
    const size_t faces = t.cube ? 6 : 1;
    const std::vector<std::pair<std::string, std::string>> kv = keyValues(t, name);
    const std::vector<uint32_t> dfd = descriptorWords();

    // The sections after the level index, laid out first to fill in the index.
    const size_t dfdOffset = kHeaderBytes + kLevelIndexEntryBytes * size_t(levelCount);
    const size_t dfdLength = 4 * dfd.size();
    std::string kvd;
    for (const auto& [key, value] : kv) {
        // The entry's length counts both NULs but not the padding: KTXorientation with "rd" is 14
        // + 1 + 2 + 1 = 18 bytes, which with the length field makes 22, padded to 24.
        const std::string entry = key + '\0' + value + '\0';
        putU32(kvd, uint32_t(entry.size()));
        kvd += entry;
        padTo(kvd, 4);
    }
    const size_t kvdOffset = dfdOffset + dfdLength;
    std::vector<uint64_t> levelOffset(static_cast<size_t>(levelCount));
    std::vector<uint64_t> levelLength(static_cast<size_t>(levelCount));
    // For a single-level texture whose writer is one character long, the descriptor starts at 80 +
    // 24 = 104, the key/value data at 196, and its 40 bytes end at 236; the level then goes to the
    // next multiple of 8, 240.
    uint64_t pos = kvdOffset + kvd.size();
    // Runs from the smallest level to the base, the same order as the loop that writes the images;
    // the offsets are right only while the two agree.
    for (int l = levelCount - 1; l >= 0; --l) {
        pos = (pos + kLevelAlignment - 1) / kLevelAlignment * kLevelAlignment;
        levelOffset[size_t(l)] = pos;
        // A level's length covers all its faces, stored one after another with no padding between
        // them.
        levelLength[size_t(l)] = uint64_t(faces) * uint64_t(levelSide(t.width, l)) *
                                 uint64_t(levelSide(t.height, l)) * kTexelBytes;
        pos += levelLength[size_t(l)];
    }

    // Collects everything up to and including the first image before `sink` sees any of it.
    std::string out;
    out.append(reinterpret_cast<const char*>(kIdentifier), sizeof kIdentifier);
    putU32(out, kVkFormatR16G16B16A16Sfloat);
    putU32(out, kTypeSize);
    putU32(out, uint32_t(t.width));
    putU32(out, uint32_t(t.height));
    putU32(out, 0); // pixelDepth
    putU32(out, 0); // layerCount: not an array
    putU32(out, uint32_t(faces));
    putU32(out, uint32_t(levelCount));
    putU32(out, 0); // supercompressionScheme: none
    putU32(out, uint32_t(dfdOffset));
    putU32(out, uint32_t(dfdLength));
    putU32(out, uint32_t(kvdOffset));
    putU32(out, uint32_t(kvd.size()));
    putU64(out, 0); // sgdByteOffset
    putU64(out, 0); // sgdByteLength
    // The index lists the base level first, although the base level's data comes last in the file.
    for (int l = 0; l < levelCount; ++l) {
        putU64(out, levelOffset[size_t(l)]);
        putU64(out, levelLength[size_t(l)]);
        // Equal to the stored length because nothing is supercompressed.
        putU64(out, levelLength[size_t(l)]); // uncompressedByteLength
    }
    for (uint32_t word : dfd)
        putU32(out, word);
    out += kvd;
    std::vector<float> rgba;
    for (int l = levelCount - 1; l >= 0; --l) {
        // Pads only before the smallest level, while `out` still holds the file from its first
        // byte. Later levels find `out` empty and need no padding, since each level is a whole
        // number of 8-byte texels.
        padTo(out, kLevelAlignment);
        for (size_t f = 0; f < faces; ++f) {
            const Ktx2Image& image = t.levels[size_t(l)][f];
            const std::vector<float>& samples = imageSamples(
                image.rgba, source, l, int(f), image.width, image.height, 4, "RGBA", rgba, refuse);
            // Two bytes for each sample, low byte first. The conversion is split into tasks, so
            // the callback writes nothing but its own two bytes at `to`.
            appendEncoded(out, samples.size(), 2, kChunk, [&](size_t k, char* to) {
                const unsigned short bits = half(samples[k]).bits();
                to[0] = char(bits & 0xFF);
                to[1] = char(bits >> 8);
            });
            // Handing over each face and clearing keeps the encoded data in memory to about one
            // image, and leaves `out` empty for the next level's padTo.
            sink(out);
            out.clear();
        }
    }
    // Once an image has been written `out` is empty here, so a sink has to accept an empty piece.
    sink(out);
}

} // namespace

// The whole file in memory; `name` serves only the messages of failures.
std::string encodeKtx2(const Ktx2Texture& t, const std::string& name) {
    std::string file;
    emitKtx2(t, name, nullptr, [&](const std::string& bytes) { file += bytes; });
    return file;
}

void writeKtx2(OutputFile& out, const Ktx2Texture& texture) {
    emitKtx2(texture, out.target(), nullptr,
             [&](const std::string& bytes) { out.write(bytes.data(), bytes.size()); });
}

// `shape` gives the sizes, the writer and the metadata, while the samples come from `source`, one
// image at a time.
void writeKtx2(OutputFile& out, const Ktx2Texture& shape, const Ktx2ImageSource& source) {
    emitKtx2(shape, out.target(), &source,
             [&](const std::string& bytes) { out.write(bytes.data(), bytes.size()); });
}

Ktx2Texture decodeKtx2(const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto bad = [&](const std::string& what) {
        return fileFailure(name, "not a KTX 2 file this library reads: " + what);
    };
    const uint8_t* b = bytes.data();
    const size_t size = bytes.size();
    // The size is tested first: it keeps the comparison and all the fixed header reads below, up
    // to byte 79, inside the data.
    if (size < kHeaderBytes || std::memcmp(b, kIdentifier, sizeof kIdentifier) != 0)
        throw fileFailure(name, "not a KTX 2 file (no KTX 2 identifier)");
    const uint32_t vkFormat = getU32(b + 12), typeSize = getU32(b + 16);
    const uint32_t width = getU32(b + 20), height = getU32(b + 24), depth = getU32(b + 28);
    const uint32_t layers = getU32(b + 32), faces = getU32(b + 36);
    const uint32_t levelField = getU32(b + 40), scheme = getU32(b + 44);
    if (vkFormat != kVkFormatR16G16B16A16Sfloat)
        throw bad("vkFormat " + std::to_string(vkFormat) + ", not 97 (R16G16B16A16_SFLOAT)");
    if (typeSize != kTypeSize)
        throw bad("typeSize " + std::to_string(typeSize) + ", not 2");
    if (width < 1 || height < 1 || depth != 0)
        throw bad("a size of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                  std::to_string(depth) + " (2D images and cubes only)");
    // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 and pass.
    if ((unsigned long long)width * height > (unsigned long long)kMaxPixels)
        throw bad("larger than " + std::to_string(kMaxPixels) + " pixels");
    if (layers != 0)
        throw bad("an array of " + std::to_string(layers) + " layers");
    if (faces != 1 && faces != 6)
        throw bad(std::to_string(faces) + " faces");
    if (faces == 6 && width != height)
        throw bad("a cube of faces that are not square");
    if (scheme != 0)
        throw bad("supercompression scheme " + std::to_string(scheme));
    // (levelCount 0, which asks a loader to make the levels itself, is not written.)
    const uint32_t levels = levelField;
    // Also bounds the level index, whose size and every later offset depend on this count.
    if (levels < 1 || levels > uint32_t(maxLevelCount(int(width), int(height))))
        throw bad(std::to_string(levels) + " levels for a base of " + std::to_string(width) +
                  " x " + std::to_string(height));

    const uint32_t dfdOffset = getU32(b + 48), dfdLength = getU32(b + 52);
    const uint32_t kvdOffset = getU32(b + 56), kvdLength = getU32(b + 60);
    const uint64_t sgdOffset = getU64(b + 64), sgdLength = getU64(b + 72);
    const std::vector<uint32_t> dfd = descriptorWords();
    const size_t expectedDfdOffset = kHeaderBytes + kLevelIndexEntryBytes * levels;
    if (dfdOffset != expectedDfdOffset || dfdLength != 4 * dfd.size())
        throw bad("a data format descriptor at " + std::to_string(dfdOffset) + " of " +
                  std::to_string(dfdLength) + " bytes, not at " +
                  std::to_string(expectedDfdOffset) + " of " + std::to_string(4 * dfd.size()));
    // The level index lies before the descriptor, so this covers the later reads of its entries
    // too.
    if (size < size_t(dfdOffset) + dfdLength)
        throw bad("cut short in its data format descriptor");
    for (size_t i = 0; i < dfd.size(); ++i)
        if (getU32(b + dfdOffset + 4 * i) != dfd[i])
            throw bad("a data format descriptor other than RGBA 16-bit float's (word " +
                      std::to_string(i) + ")");
    if (sgdOffset != 0 || sgdLength != 0)
        throw bad("supercompression global data");

    Ktx2Texture t;
    t.width = int(width);
    t.height = int(height);
    t.cube = faces == 6;
    // Drops whatever a new Ktx2Texture starts with, so the name can come only from the file's
    // KTXwriter entry.
    t.writer.clear();
    const size_t kvdStart = size_t(dfdOffset) + dfdLength;
    size_t dataStart = kvdStart;
    bool hasOrientation = false, hasWriter = false;
    if (kvdLength != 0) {
        if (kvdOffset != kvdStart)
            throw bad("key/value data at " + std::to_string(kvdOffset) + ", not at " +
                      std::to_string(kvdStart));
        // The subtraction cannot wrap, as the file is known to reach the end of the descriptor,
        // which is kvdStart.
        if (kvdLength > size - kvdStart)
            throw bad("cut short in its key/value data");
        dataStart = kvdStart + kvdLength;
        std::string previous;
        bool first = true;
        for (size_t p = kvdStart; p < dataStart;) {
            if (dataStart - p < 4)
                throw bad("a key/value entry cut short");
            const uint32_t length = getU32(b + p);
            p += 4;
            // Compared with what is left rather than by adding to `p`. A length of 0 passes here
            // and is refused below, where no NUL is found.
            if (length > dataStart - p)
                throw bad("a key/value entry longer than the key/value data");
            const char* entry = reinterpret_cast<const char*>(b + p);
            const void* nul = std::memchr(entry, 0, length);
            if (!nul)
                throw bad("a key without its NUL");
            const std::string key(entry, static_cast<const char*>(nul));
            std::string value(static_cast<const char*>(nul) + 1, entry + length);
            // `value` is everything after the key's NUL, so it still carries its own. An entry
            // that ends right at the key's NUL gives an empty string and is refused.
            if (value.empty() || value.back() != '\0')
                throw bad("the value of \"" + key + "\" without its NUL");
            value.pop_back();
            if (value.find('\0') != std::string::npos)
                throw bad("the value of \"" + key + "\" holds a NUL");
            // The two KTX keys that keyValues writes are let through; other keys meet the same
            // rules as when writing.
            if (key != kOrientationKey && key != kWriterKey && !keyProblem(key).empty())
                throw bad(keyProblem(key));
            // The comparison is strict, so a repeated key is refused here as well and no set of
            // seen keys is needed.
            if (!first && !(previous < key))
                throw bad("keys out of order (\"" + key + "\" after \"" + previous + "\")");
            first = false;
            previous = key;
            p += length;
            // `p` is an offset in the file, but kvdStart is a multiple of 4, so this matches the
            // padding emitKtx2 counts from the start of the key/value data.
            for (; p % 4 != 0; ++p)
                if (p >= dataStart || b[p] != 0)
                    throw bad("key/value padding that is not zero bytes");
            if (key == kOrientationKey) {
                if (value != kOrientation)
                    throw bad("KTXorientation \"" + value + "\", not \"rd\"");
                hasOrientation = true;
            } else if (key == kWriterKey) {
                t.writer = value;
                hasWriter = true;
            } else {
                t.metadata.emplace_back(key, value);
            }
        }
    } else if (kvdOffset != 0) {
        // Without key/value data the file is refused either way, here or by the check for the two
        // required entries below.
        throw bad("a key/value offset with no key/value data");
    }
    if (!hasOrientation || !hasWriter)
        throw bad(std::string("no ") + (hasOrientation ? kWriterKey : kOrientationKey));

    // The levels, smallest first, each on the next multiple of 8, ending the file.
    uint64_t pos = dataStart;
    std::vector<uint64_t> offsets(levels);
    // Tests before decrementing, so the unsigned counter visits levels - 1 down to 0 without
    // wrapping.
    for (uint32_t l = levels; l-- > 0;) {
        for (; pos % kLevelAlignment != 0; ++pos)
            if (pos >= size || b[pos] != 0)
                throw bad("level padding that is not zero bytes");
        const uint8_t* entry = b + kHeaderBytes + kLevelIndexEntryBytes * l;
        const uint64_t length = uint64_t(faces) * uint64_t(levelSide(int(width), int(l))) *
                                uint64_t(levelSide(int(height), int(l))) * kTexelBytes;
        // Demanding the exact position and length rules out gaps, overlaps and levels in another
        // order. With sides of 4, 2 and 1 in a 2D texture, the lengths are 128, 32 and 8 bytes,
        // and the 8 come first.
        if (getU64(entry) != pos || getU64(entry + 8) != length || getU64(entry + 16) != length)
            throw bad("level " + std::to_string(l) + " is not " + std::to_string(length) +
                      " bytes at " + std::to_string(pos));
        offsets[l] = pos;
        pos += length;
    }
    // Because the levels end exactly at the end of the data, the sample loop below can read
    // without bounds checks; it has to stay after this test.
    if (pos != size)
        throw bad(std::to_string(size) + " bytes where its levels end at " + std::to_string(pos));

    t.levels.resize(levels);
    // Base level first, as Ktx2Texture holds them; `offsets` bridges the reversed order in the
    // file.
    for (uint32_t l = 0; l < levels; ++l) {
        const int w = levelSide(int(width), int(l)), h = levelSide(int(height), int(l));
        // Set once for each level and carried on through its faces, which follow one another
        // directly.
        const uint8_t* p = b + offsets[l];
        for (uint32_t f = 0; f < faces; ++f) {
            Ktx2Image image;
            image.width = w;
            image.height = h;
            image.rgba.resize(size_t(w) * size_t(h) * 4);
            for (float& sample : image.rgba) {
                sample = float(half::fromBits((unsigned short)(p[0] | p[1] << 8)));
                p += 2;
            }
            t.levels[l].push_back(std::move(image));
        }
    }
    return t;
}

// A file that cannot be read throws the text readWholeFile left in `error`; one that can but has
// the wrong layout throws from decodeKtx2, with the path as its name.
Ktx2Texture readKtx2File(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!lumOS::readWholeFile(path, bytes, error))
        throw Failure(error);
    return decodeKtx2(bytes, path);
}

} // namespace lumImage::bake
