// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 2 files (file/Ktx2.h): texels back as written, the header, index, data
// format descriptor and key/value bytes at the offsets the container's layout
// gives, the writer's and the reader's refusals, and npm's ktx-parse reading
// the same file.
#include "TestFiles.h"
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx2.h>
#include <lumImage/host/Half.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using lumibl_test::ScratchDir;
using lumImage::half;
using lumImage::bake::Failure;
using lumImage::bake::Ktx2Image;
using lumImage::bake::Ktx2Texture;
using json = nlohmann::json;

namespace {

/// A texture of `levels` levels whose samples are all distinct: sample s of
/// pixel p of face f of level l is l + f / 8 + p / 64 + s / 256, plus
/// `fraction` (0 for values a half holds exactly).
Ktx2Texture texture(int width, int height, bool cube, int levels, float fraction = 0.0f) {
    // Only `cube` decides the face count here. The helper does not check its arguments, so a
    // caller can ask for shapes the writer refuses, such as a cube that is not square.
    Ktx2Texture t;
    t.width = width;
    t.height = height;
    t.cube = cube;
    t.writer = "lumImage test";
    // Level l halves the base l times, rounding down and stopping at 1. A base of 5 x 3 gives 5 x
    // 3, 2 x 1 and 1 x 1; without the floor of 1 the last would be 1 x 0 and hold no samples.
    for (int l = 0; l < levels; ++l) {
        std::vector<Ktx2Image> faces;
        for (int f = 0; f < (cube ? 6 : 1); ++f) {
            Ktx2Image image;
            image.width = std::max(1, width >> l);
            image.height = std::max(1, height >> l);
            for (int p = 0; p < image.width * image.height; ++p)
                for (int s = 0; s < 4; ++s)
                    image.rgba.push_back(float(l) + f / 8.0f + p / 64.0f + s / 256.0f + fraction);
            faces.push_back(image);
        }
        t.levels.push_back(faces);
    }
    return t;
}

// The encoder's string becomes unsigned bytes. Plain char may be signed, and a byte such as 0xAB
// would then turn negative when widened for a comparison or a shift.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Reads a little-endian word. Each byte is widened to uint32_t before its shift, since a byte of
// 0x80 or more shifted by 24 would not fit a signed int. There is no bounds check: at + 3 must lie
// inside `b`, which is why the layout test asserts the file size first.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The low word comes first, so a 64-bit field at 80 takes its low half from 80 and its high half
// from 84.
uint64_t u64At(const std::vector<uint8_t>& b, size_t at) {
    return uint64_t(u32At(b, at)) | uint64_t(u32At(b, at + 4)) << 32;
}

// Overwrites four bytes in place, low byte first, so the file keeps its length and every later
// offset stays valid. Writing 98 at offset 12 stores 62 00 00 00 in hex.
void putU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

/// The message of the Failure `f` throws, or "" when it throws none.
std::string failureOf(const std::function<void()>& f) {
    // Only Failure is caught. Any other exception leaves the helper and fails the running test, so
    // a refusal of the wrong type cannot pass for an expected one.
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    // An empty result also fails the callers' checks: none of the expected texts can be found in
    // "", so an input that is wrongly accepted is reported.
    return "";
}

int run(const std::string& command) {
    // std::system returns a wait status, not an exit code, so it has to be unpacked. A command
    // ended by a signal has no exit code and gives -1, which can never equal the 0 that callers
    // expect.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Encodes and decodes each shape in memory and compares every sample. The texture is built twice
// per shape: once with values a half holds exactly and once with 1/3 added, so that rounding to
// half is covered too.
TEST(Ktx2, TexelsComeBackAsWrittenForCubesAndImages) {
    struct Case {
        int width, height;
        bool cube;
        int levels;
    };
    // The shapes cover a full cube chain, odd sizes that round down (5 x 3), a single pixel, a
    // side that reaches 1 before the other (8 x 2, 4 x 1, 2 x 1, 1 x 1), and a cube whose chain
    // stops at its base.
    const Case cases[] = {
        {4, 4, true, 3}, {5, 3, false, 3}, {1, 1, false, 1}, {8, 2, false, 4}, {2, 2, true, 1}};
    for (const Case& c : cases) {
        for (float fraction : {0.0f, 1.0f / 3.0f}) {
            const Ktx2Texture in = texture(c.width, c.height, c.cube, c.levels, fraction);
            // `in` stays as the reference without metadata; only the copy gets keys. They are
            // given out of order and one value is empty, so the round trip must both sort them and
            // keep a value of length zero.
            Ktx2Texture withKeys = in;
            withKeys.metadata = {{"lumImage.schedule", "filament"}, {"a", ""}};
            const Ktx2Texture out = lumImage::bake::decodeKtx2(
                bytesOf(lumImage::bake::encodeKtx2(withKeys, "t.ktx2")), "t.ktx2");
            const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     (c.cube ? " cube" : "") + " +" + std::to_string(fraction);
            // The checks on sizes are ASSERTs because the loops below index `out` with the bounds
            // of `in`. A missing level, face or sample must end the test before it is read out of
            // range.
            ASSERT_EQ(out.width, c.width) << name;
            ASSERT_EQ(out.height, c.height) << name;
            ASSERT_EQ(out.cube, c.cube) << name;
            EXPECT_EQ(out.writer, "lumImage test") << name;
            // Sorted by key as the file stores them.
            EXPECT_EQ(out.metadata, (std::vector<std::pair<std::string, std::string>>{
                                        {"a", ""}, {"lumImage.schedule", "filament"}}))
                << name;
            ASSERT_EQ(out.levels.size(), in.levels.size()) << name;
            for (size_t l = 0; l < in.levels.size(); ++l) {
                ASSERT_EQ(out.levels[l].size(), in.levels[l].size()) << name;
                for (size_t f = 0; f < in.levels[l].size(); ++f) {
                    const Ktx2Image &a = in.levels[l][f], &b = out.levels[l][f];
                    ASSERT_EQ(b.width, a.width) << name;
                    ASSERT_EQ(b.height, a.height) << name;
                    ASSERT_EQ(b.rgba.size(), a.rgba.size()) << name;
                    // The file stores halves, so the expected value is the input rounded to half
                    // and widened back, not the input itself. With the fraction 1/3 the two
                    // differ; with 0 they are equal.
                    for (size_t s = 0; s < a.rgba.size(); ++s)
                        ASSERT_EQ(b.rgba[s], float(half(a.rgba[s])))
                            << name << " level " << l << " face " << f << " sample " << s;
                }
            }
        }
    }
}

TEST(Ktx2, TheBytesFollowTheContainersLayout) {
    // A 2 x 2 cube of two levels. The offsets below are derived from the
    // container's layout by hand: 80 bytes of header and index, 24 per level
    // in the level index, the 92-byte descriptor, then the key/value entries
    // (4-byte length, key, NUL, value, NUL, padding to 4), then the levels,
    // smallest first, each on a multiple of 8.
    Ktx2Texture t = texture(2, 2, true, 2);
    // The writer's name sets the length of its key/value entry and so the offset of everything
    // after it. With these 8 characters the entry takes 24 bytes; the name that texture() gives
    // would move the levels.
    t.writer = "lumImage";
    const std::vector<uint8_t> b = bytesOf(lumImage::bake::encodeKtx2(t, "cube.ktx2"));
    const uint8_t identifier[12] = {0xAB, 'K',  'T',  'X',  ' ',  '2',
                                    '0',  0xBB, '\r', '\n', 0x1A, '\n'};
    // This has to be an ASSERT: the reads below go up to offset 511 without bounds checks.
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(std::memcmp(b.data(), identifier, 12), 0);
    // The nine words that follow the 12-byte identifier, at offsets 12 to 44: format, type size,
    // width, height, depth, layers, faces, levels and supercompression scheme. Depth and layers
    // are 0 for a plain 2D cube, not 1.
    const uint32_t header[9] = {97, 2, 2, 2, 0, 0, 6, 2, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(u32At(b, 12 + 4 * size_t(i)), header[i]) << "header field " << i;
    const size_t dfdOffset = 80 + 2 * 24;       // 128
    const size_t kvdOffset = dfdOffset + 92;    // 220
    const size_t orientationEntry = 4 + 18 + 2; // "KTXorientation\0rd\0"
    const size_t writerEntry = 4 + 19 + 1;      // "KTXwriter\0lumImage\0"
    // 24 + 24 = 48 bytes. The total counts the padding after each entry, while the length word in
    // front of an entry does not: that one says 18 or 19.
    const size_t kvdLength = orientationEntry + writerEntry;
    EXPECT_EQ(u32At(b, 48), dfdOffset);
    EXPECT_EQ(u32At(b, 52), 92u);
    EXPECT_EQ(u32At(b, 56), kvdOffset);
    EXPECT_EQ(u32At(b, 60), kvdLength);
    EXPECT_EQ(u64At(b, 64), 0u); // no supercompression global data
    EXPECT_EQ(u64At(b, 72), 0u);
    const uint64_t level1 = 272, level1Bytes = 6 * 1 * 1 * 8; // after 268, on a multiple of 8
    const uint64_t level0 = level1 + level1Bytes, level0Bytes = 6 * 2 * 2 * 8;
    // Three words per level: offset, stored length and uncompressed length, the last two equal as
    // nothing is supercompressed. The index starts with level 0 although its texels come last in
    // the file, so its first offset is 320 and its fourth word is 272.
    const uint64_t index[6] = {level0, level0Bytes, level0Bytes, level1, level1Bytes, level1Bytes};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(u64At(b, 80 + 8 * size_t(i)), index[i]) << "level index word " << i;
    EXPECT_EQ(level0 + level0Bytes, b.size());
    // The basic descriptor block of R16G16B16A16_SFLOAT.
    const uint32_t dfd[23] = {
        92, 0,          2 | 88 << 16, 1 | 1 << 8 | 1 << 16, 0, 8,          0,          0xC00F0000,
        0,  0xBF800000, 0x3F800000,   0xC10F0010,           0, 0xBF800000, 0x3F800000, 0xC20F0020,
        0,  0xBF800000, 0x3F800000,   0xCF0F0030,           0, 0xBF800000, 0x3F800000};
    // Words 0 to 6 describe the whole block, then each of the four channels takes four words,
    // starting at words 7, 11, 15 and 19. In 0xCF0F0030, 0x30 is the bit offset 48, 0x0F the bit
    // length minus one, and 0xCF the channel 15 with its flags 0xC0.
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(u32At(b, dfdOffset + 4 * size_t(i)), dfd[i]) << "descriptor word " << i;
    // The literal spells out 19 characters and its own terminating NUL is the twentieth, so
    // comparing 20 bytes also covers both padding bytes.
    const char orientation[] = "KTXorientation\0rd\0\0"; // padded to 20
    EXPECT_EQ(u32At(b, kvdOffset), 18u);
    EXPECT_EQ(std::memcmp(b.data() + kvdOffset + 4, orientation, 20), 0);
    const char writer[] = "KTXwriter\0lumImage\0"; // 19, padded to 20
    EXPECT_EQ(u32At(b, kvdOffset + orientationEntry), 19u);
    EXPECT_EQ(std::memcmp(b.data() + kvdOffset + orientationEntry + 4, writer, 20), 0);
    // The entries end at 268 and the first level starts at 272, so this covers bytes 268 to 271.
    for (size_t i = kvdOffset + kvdLength; i < level1; ++i)
        EXPECT_EQ(b[i], 0) << "padding byte " << i;
    // Texel (1, 0), top row, of face +Y of level 0: green sample.
    const size_t at = level0 + 2 * (2 * 2 * 8) + (0 * 2 + 1) * 8 + 2;
    // Face 2 is +Y, and the byte offset is 320 + 2 * 32 + 8 + 2 = 394. The value is 2/8 + 1/64 +
    // 1/256 = 0.26953125, which is 0x3450 as a half. A swap of faces, rows, texels or channels
    // would read another sample.
    const float green = t.levels[0][2].rgba[4 * 1 + 1];
    EXPECT_EQ(uint32_t(b[at] | b[at + 1] << 8), half(green).bits());
}

// Each case takes a valid 4 x 4 cube with three levels, changes one thing, and expects a Failure
// that starts with the output's name and holds the text in `why`.
TEST(Ktx2, TheWriterRefusesTexturesOfOtherShapes) {
    struct Case {
        const char* why;
        std::function<void(Ktx2Texture&)> spoil;
    };
    const Case cases[] = {
        {"holds no pixel", [](Ktx2Texture& t) { t.width = 0; }},
        {"must be square", [](Ktx2Texture& t) { t.height = 2; }},
        {"5 levels for a base of 4 x 4",
         [](Ktx2Texture& t) {
             // 4 x 4, 2 x 2 and 1 x 1 are the whole chain, so two more levels make the five that
             // the message counts.
             t.levels.push_back(t.levels[0]);
             t.levels.push_back(t.levels[0]);
         }},
        {"0 levels", [](Ktx2Texture& t) { t.levels.clear(); }},
        {"has 5 images, not 6", [](Ktx2Texture& t) { t.levels[1].pop_back(); }},
        {"is not 2 x 2 RGBA", [](Ktx2Texture& t) { t.levels[1][3].rgba.pop_back(); }},
        {"reserved key \"KTXswizzle\"",
         [](Ktx2Texture& t) {
             t.metadata = {{"KTXswizzle", "rgba"}};
         }},
        {"given twice",
         [](Ktx2Texture& t) {
             // The values differ but the key is the same, so the refusal must depend on the key
             // alone.
             t.metadata = {{"k", "1"}, {"k", "2"}};
         }},
        {"holds a NUL", [](Ktx2Texture& t) { t.writer = std::string("a\0b", 3); }},
    };
    for (const Case& c : cases) {
        // A fresh texture for each case, so that one case's damage does not reach the next. The
        // case with width 0 is no longer square either, yet must be reported as holding no pixel,
        // which fixes the order of those two checks.
        Ktx2Texture t = texture(4, 4, true, 3);
        c.spoil(t);
        const std::string message =
            failureOf([&] { lumImage::bake::encodeKtx2(t, "out/chain.ktx2"); });
        // rfind with position 0 matches only at the start of the message, so the name must come
        // first and not merely appear somewhere.
        EXPECT_EQ(message.rfind("out/chain.ktx2: cannot write KTX 2: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
}

// Damages one place of a good file per case and expects the reader to name that place. The offsets
// in the cases are those worked out in the layout test, so a change of layout or of the writer's
// name means changing both tests.
TEST(Ktx2, TheReaderRefusesEveryFieldItDoesNotWrite) {
    Ktx2Texture cube = texture(2, 2, true, 2);
    cube.writer = "lumImage";
    const std::vector<uint8_t> good = bytesOf(lumImage::bake::encodeKtx2(cube, "c.ktx2"));
    // Shows that the undamaged file is accepted. Without this, a reader that refused everything
    // could not be told from one that noticed the damage.
    ASSERT_NO_THROW(lumImage::bake::decodeKtx2(good, "c.ktx2"));
    // The same 2 x 2 two-level cube as above: descriptor at 128, keys at 220,
    // padding at 268 ... 271, levels at 272 and 320.
    struct Case {
        const char* why;
        // Works on raw bytes, not on a texture, since the writer would refuse to produce most of
        // these files. For example, 96 is 80 + 16, the uncompressed length of level 0, and 104 is
        // 80 + 24, the offset of level 1.
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    const Case cases[] = {
        {"no KTX 2 identifier", [](std::vector<uint8_t>& b) { b[5] = '1'; }},
        {"no KTX 2 identifier", [](std::vector<uint8_t>& b) { b.resize(60); }},
        {"vkFormat 98", [](std::vector<uint8_t>& b) { putU32At(b, 12, 98); }},
        {"typeSize 1", [](std::vector<uint8_t>& b) { putU32At(b, 16, 1); }},
        {"x 2 x 1", [](std::vector<uint8_t>& b) { putU32At(b, 28, 1); }},
        {"array of 3 layers", [](std::vector<uint8_t>& b) { putU32At(b, 32, 3); }},
        {"2 faces", [](std::vector<uint8_t>& b) { putU32At(b, 36, 2); }},
        {"not square", [](std::vector<uint8_t>& b) { putU32At(b, 20, 4); }},
        {"3 levels for a base of 2 x 2", [](std::vector<uint8_t>& b) { putU32At(b, 40, 3); }},
        {"supercompression scheme 2", [](std::vector<uint8_t>& b) { putU32At(b, 44, 2); }},
        {"descriptor at 132", [](std::vector<uint8_t>& b) { putU32At(b, 48, 132); }},
        {"(word 3)", [](std::vector<uint8_t>& b) { b[128 + 12 + 2] = 2; }},    // sRGB transfer
        {"(word 7)", [](std::vector<uint8_t>& b) { b[128 + 28 + 3] = 0x40; }}, // not float
        {"global data", [](std::vector<uint8_t>& b) { putU32At(b, 72, 4); }},
        {"key/value data at 224", [](std::vector<uint8_t>& b) { putU32At(b, 56, 224); }},
        {"KTXorientation \"ru\"", [](std::vector<uint8_t>& b) { b[220 + 4 + 16] = 'u'; }},
        {"reserved key \"KTXxrientation\"", [](std::vector<uint8_t>& b) { b[220 + 4 + 3] = 'x'; }},
        {"padding that is not zero", [](std::vector<uint8_t>& b) { b[220 + 4 + 18] = 1; }},
        {"longer than the key/value data", [](std::vector<uint8_t>& b) { putU32At(b, 220, 99); }},
        {"level 1 is not 48 bytes at 272", [](std::vector<uint8_t>& b) { putU32At(b, 104, 280); }},
        {"level 0 is not 192 bytes at 320", [](std::vector<uint8_t>& b) { putU32At(b, 96, 191); }},
        {"level padding that is not zero", [](std::vector<uint8_t>& b) { b[269] = 1; }},
        {"0 levels", [](std::vector<uint8_t>& b) { putU32At(b, 40, 0); }},
        {"\"KTXorientation\" without its NUL",
         [](std::vector<uint8_t>& b) { b[220 + 4 + 17] = 'x'; }},
        {"513 bytes where its levels end at 512", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"511 bytes where its levels end at 512", [](std::vector<uint8_t>& b) { b.pop_back(); }},
    };
    for (const Case& c : cases) {
        // Each case starts from a copy of the good file, so exactly one damage is present and the
        // message can only be about that one.
        std::vector<uint8_t> b = good;
        c.spoil(b);
        const std::string message = failureOf([&] { lumImage::bake::decodeKtx2(b, "c.ktx2"); });
        EXPECT_EQ(message.rfind("c.ktx2: ", 0), 0u) << c.why << ": " << message;
        // The text in `why` ties the refusal to the damaged field. A Failure raised by some other
        // check would still start with the file's name, but would not hold this text.
        EXPECT_NE(message.find(c.why), std::string::npos) << c.why << ": " << message;
    }
    // Keys of the caller's out of order: "a" made "c" ahead of "b".
    cube.metadata = {{"a", "1"}, {"b", "2"}};
    // Capital letters sort before small ones, so the caller's keys follow both KTX entries: "a"
    // comes third and "b" fourth.
    std::vector<uint8_t> keyed = bytesOf(lumImage::bake::encodeKtx2(cube, "c.ktx2"));
    // 220 + 24 + 24 is where the third entry starts, and 4 more bytes skip its length word, giving
    // 272. The ASSERT below confirms that the byte there is the key before it is changed.
    const size_t a = 220 + 24 + 24 + 4; // after KTXorientation's and KTXwriter's entries
    ASSERT_EQ(keyed[a], 'a');
    // Changing the one-letter key keeps every length and offset as it was, so only the order is
    // wrong: "c" now stands ahead of "b".
    keyed[a] = 'c';
    EXPECT_NE(failureOf([&] {
                  lumImage::bake::decodeKtx2(keyed, "c.ktx2");
              }).find("keys out of order (\"b\" after \"c\")"),
              std::string::npos);
}

// Goes through the file system instead of memory: the texture is written to a staged output, which
// must not appear under its final name until commit() is called.
TEST(Ktx2, StagedOutputsAreReadBackFromTheirFiles) {
    ScratchDir dir;
    const std::string path = dir.file("dfg.ktx2");
    {
        lumImage::bake::OutputFile out(path);
        lumImage::bake::writeKtx2(out, texture(3, 5, false, 3));
        struct stat st;
        // stat returns 0 only when it finds the file, so any other result here means the path does
        // not exist yet although the texture has been written.
        EXPECT_NE(stat(path.c_str(), &st), 0) << "visible before commit";
        out.commit();
    }
    // Read after the block has closed, so the output object is gone and the reader depends only on
    // what commit() left on disk.
    const Ktx2Texture back = lumImage::bake::readKtx2File(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.levels.size(), 3u);
    const std::string missing =
        failureOf([&] { lumImage::bake::readKtx2File(dir.file("no.ktx2")); });
    EXPECT_NE(missing.find(dir.file("no.ktx2")), std::string::npos) << missing;
}

TEST(Ktx2, ImagesFromASourceAreWrittenAsAWholeTextureIs) {
    // Writing image by image from a source gives the file's very bytes,
    // smallest level first as the file holds them; an image of the wrong
    // size from the source is refused, naming the file.
    ScratchDir dir;
    const Ktx2Texture whole = texture(8, 8, true, 4, 0.3f);
    // `shape` keeps the width and height of every level and face but holds no samples, so each
    // value in the streamed file must come from the callback.
    Ktx2Texture shape = whole;
    for (auto& level : shape.levels)
        for (Ktx2Image& image : level)
            image.rgba.clear();
    std::vector<int> asked;
    const std::string path = dir.file("streamed.ktx2");
    {
        lumImage::bake::OutputFile out(path);
        // The callback is handed a buffer to fill for one level and face. It notes the level it
        // was asked for, so the order of the requests can be checked afterwards.
        lumImage::bake::writeKtx2(out, shape, [&](int level, int face, std::vector<float>& rgba) {
            asked.push_back(level);
            rgba = whole.levels[size_t(level)][size_t(face)].rgba;
        });
        out.commit();
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // Byte equality covers header, descriptor, keys, padding and texels at once. The fraction 0.3
    // is not exact in a half, so both ways of writing must also round alike. The name passed here
    // differs from the full path used above, so it must not end up in the bytes.
    EXPECT_EQ(written, lumImage::bake::encodeKtx2(whole, "streamed.ktx2"));
    // Four levels of six faces make 24 requests, one per image. Level 3, the 1 x 1 one, is asked
    // for first and the base last.
    ASSERT_EQ(asked.size(), 24u);
    EXPECT_EQ(asked.front(), 3);
    EXPECT_EQ(asked.back(), 0);

    const std::string bad = dir.file("bad.ktx2");
    const std::string message = failureOf([&] {
        lumImage::bake::OutputFile out(bad);
        lumImage::bake::writeKtx2(out, shape, [&](int level, int, std::vector<float>& rgba) {
            // The right size is 4 floats for level 3, 16 for level 2 and 256 for level 0, each
            // level having four times the pixels of the one below it. Level 1 needs 64 and gets 3,
            // so two levels pass before the refusal.
            rgba.assign(level == 1 ? 3 : size_t(4) << (2 * (3 - level)), 0.0f);
        });
    });
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_NE(message.find("level 1"), std::string::npos) << message;
}

// Checks the writer against an independent reader: a node script parses the file with ktx-parse
// and prints what it found as JSON, which is compared with the texture that was written.
TEST(Ktx2, KtxParseReadsWhatTheFileSays) {
    // npm's ktx-parse, installed once into the build folder.
    const std::string cache = LUMIBL_KTX_PARSE_CACHE;
    std::string why;
    // Without the package the test is skipped with the reason, not failed, so the rest of the
    // suite still runs on a machine that lacks it.
    if (!lumibl_test::ktxParseInstalled(cache, why))
        GTEST_SKIP() << why;
    ScratchDir dir;
    struct Case {
        int width, height;
        bool cube;
        int levels;
    };
    for (const Case& c : {Case{8, 8, true, 4}, Case{16, 16, false, 1}}) {
        Ktx2Texture t = texture(c.width, c.height, c.cube, c.levels, 0.25f);
        t.metadata = {{"lumImage.schedule", "gltf"}};
        // Both cases use the same names, so the second one replaces the files of the first. Each
        // round must finish its checks before the next begins.
        const std::string path = dir.file("t.ktx2"), out = dir.file("t.json");
        {
            lumImage::bake::OutputFile file(path);
            lumImage::bake::writeKtx2(file, t);
            file.commit();
        }
        // The script's standard output becomes the JSON file and its errors go to a file of their
        // own, so that messages do not spoil the JSON. They are shown if the exit code is not 0.
        // The quotes keep paths with spaces in one piece.
        ASSERT_EQ(run("node '" LUMIBL_KTX_PARSE_SCRIPT "' '" + cache + "' '" + path + "' >'" + out +
                      "' 2>'" + out + ".err'"),
                  0)
            << lumibl_test::readText(out + ".err");
        const json k = json::parse(lumibl_test::readText(out));
        const std::string name = "ktx-parse " + k["version"].get<std::string>();
        // `k` is const, so indexing it cannot add a missing key: every name looked up here must be
        // one that the script prints.
        const json& h = k["header"];
        EXPECT_EQ(h["vkFormat"], 97) << name;
        EXPECT_EQ(h["typeSize"], 2) << name;
        EXPECT_EQ(h["pixelWidth"], c.width) << name;
        EXPECT_EQ(h["pixelHeight"], c.height) << name;
        EXPECT_EQ(h["pixelDepth"], 0) << name;
        EXPECT_EQ(h["layerCount"], 0) << name;
        EXPECT_EQ(h["faceCount"], c.cube ? 6 : 1) << name;
        EXPECT_EQ(h["levelCount"], c.levels) << name;
        EXPECT_EQ(h["supercompressionScheme"], 0) << name;
        const json& d = k["dfd"];
        EXPECT_EQ(d["vendorId"], 0) << name;
        EXPECT_EQ(d["descriptorType"], 0) << name;
        EXPECT_EQ(d["versionNumber"], 2) << name;
        EXPECT_EQ(d["colorModel"], 1) << name;       // RGBSDA
        EXPECT_EQ(d["colorPrimaries"], 1) << name;   // BT709
        EXPECT_EQ(d["transferFunction"], 1) << name; // linear
        EXPECT_EQ(d["flags"], 0) << name;            // straight alpha
        EXPECT_EQ(d["texelBlockDimension"], json({0, 0, 0, 0})) << name;
        // One texel takes 8 bytes, four halves of 2 bytes each, all in the first plane.
        EXPECT_EQ(d["bytesPlane"], json({8, 0, 0, 0, 0, 0, 0, 0})) << name;
        ASSERT_EQ(d["samples"].size(), 4u) << name;
        // Alpha has channel number 15, not 3, so the last channel type is 0xC0 | 15 = 0xCF.
        const int channels[4] = {0, 1, 2, 15};
        for (int s = 0; s < 4; ++s) {
            const json& sample = d["samples"][size_t(s)];
            EXPECT_EQ(sample["bitOffset"], 16 * s) << name;
            EXPECT_EQ(sample["bitLength"], 15) << name; // stored minus one
            EXPECT_EQ(sample["channelType"], 0xC0 | channels[s]) << name;
            EXPECT_EQ(sample["samplePosition"], json({0, 0, 0, 0})) << name;
            // ktx-parse reads the bounds as signed words: the bits of -1.0f and 1.0f.
            EXPECT_EQ(uint32_t(sample["sampleLower"].get<int64_t>()), 0xBF800000u) << name;
            // Converting to uint32_t wraps modulo 2^32, so a bound that arrives as a negative
            // number gets its bit pattern back: -1082130432 becomes 0xBF800000.
            EXPECT_EQ(uint32_t(sample["sampleUpper"].get<int64_t>()), 0x3F800000u) << name;
        }
        // ktx-parse drops the NUL of the values it knows as text, and keeps the
        // bytes of other keys as they are.
        EXPECT_EQ(k["keyValue"]["KTXorientation"], "rd") << name;
        EXPECT_EQ(k["keyValue"]["KTXwriter"], "lumImage test") << name;
        // The length 5 is given because a string built from the literal alone would stop at the
        // NUL and compare only "gltf".
        EXPECT_EQ(k["keyValue"]["lumImage.schedule"], std::string("gltf\0", 5)) << name;
        ASSERT_EQ(k["levels"].size(), size_t(c.levels)) << name;
        for (int l = 0; l < c.levels; ++l) {
            const json& level = k["levels"][size_t(l)];
            const size_t side = size_t(std::max(1, c.width >> l));
            // Both cases are square, so one side is enough. The 8 x 8 cube gives 6 * 8 * 8 * 8 =
            // 3072 bytes at level 0 and 6 * 8 = 48 at level 3.
            const size_t length = (c.cube ? 6 : 1) * side * side * 8;
            EXPECT_EQ(level["byteLength"], length) << name << " level " << l;
            EXPECT_EQ(level["uncompressedByteLength"], length) << name << " level " << l;
            // Compares the bits of the halves, not floats, for the four samples of the first texel
            // of face 0. Levels differ in these values, so a level read from another level's
            // offset would show: sample 0 is 0.25 at level 0 and 1.25 at level 1.
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(level["first"][size_t(s)],
                          half(t.levels[size_t(l)][0].rgba[size_t(s)]).bits())
                    << name << " level " << l << " sample " << s;
        }
        // ktx-parse's own writer lays the parsed container out byte for byte the same.
        EXPECT_TRUE(k["rewrittenSame"].get<bool>()) << name;
    }
}
