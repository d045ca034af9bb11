// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Feeds arbitrary bytes to the file layer's KTX 1 reader
// (lumImage::bake::decodeKtx1). A refused file is a Failure; any other
// exception, a crash, a hang, a leak or a sanitizer report is a bug in the
// reader. An accepted file must encode back to the same bytes, since the
// reader accepts only what the writer writes (finite texels only, so every
// texel packs back to its own bits).
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx1.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    lumImage::bake::Ktx1Texture texture;
    try {
        texture = lumImage::bake::decodeKtx1(bytes, "input.ktx");
    } catch (const lumImage::bake::Failure&) {
        return 0; // a refused file: the expected outcome for most inputs
    }
    std::string again;
    try {
        again = lumImage::bake::encodeKtx1(texture, "again.ktx");
    } catch (const lumImage::bake::Failure&) {
        std::abort(); // the reader accepted what the writer refuses
    }
    if (again.size() != size ||
        again.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        std::abort();
    return 0;
}
