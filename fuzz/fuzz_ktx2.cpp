// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Feeds arbitrary bytes to the file layer's KTX 2 reader
// (lumImage::bake::decodeKtx2); fuzz/corpus/ktx2 has seeds written by
// fuzz/seeds/make_ktx2_seeds.cpp (a cube, 2D images, further keys). A refused
// file is a Failure; any other exception, a crash, a hang, a leak or a
// sanitizer report is a bug in the reader. An accepted file must encode back
// to the same bytes, since the reader accepts only what the writer writes.
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    lumImage::bake::Ktx2Texture texture;
    try {
        texture = lumImage::bake::decodeKtx2(bytes, "input.ktx2");
    } catch (const lumImage::bake::Failure&) {
        return 0; // a refused file: the expected outcome for most inputs
    }
    // Halves read back as floats give the same halves, except NaN payloads,
    // which the float round trip may quieten; those files are left at that.
    std::string again;
    try {
        again = lumImage::bake::encodeKtx2(texture, "again.ktx2");
    } catch (const lumImage::bake::Failure&) {
        std::abort(); // the reader accepted what the writer refuses
    }
    if (again.size() != size)
        std::abort();
    for (const auto& level : texture.levels)
        for (const auto& image : level)
            for (float s : image.rgba)
                if (s != s)
                    return 0;
    if (again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        std::abort();
    return 0;
}
