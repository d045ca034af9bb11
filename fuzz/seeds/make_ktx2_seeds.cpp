// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Writes the seeds of fuzz_ktx2 into the folder given as the only argument:
// a 4 x 4 cube of three levels, a 5 x 3 image of three levels with further
// keys, and a 1 x 1 image. Build it against the bake layer's static library of
// a build folder, from the repository:
//
//   g++ -std=c++17 -Iinclude -Ibuild/include fuzz/seeds/make_ktx2_seeds.cpp \
//       build/liblumImageBake_internal.a build/liblumImage_internal.a -lz -lpthread \
//       -o /tmp/make_ktx2_seeds && /tmp/make_ktx2_seeds fuzz/corpus/ktx2
#include <lumImage/file/Ktx2.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using lumImage::bake::Ktx2Image;
using lumImage::bake::Ktx2Texture;

Ktx2Texture texture(int width, int height, bool cube, int levels) {
    Ktx2Texture t;
    t.width = width;
    t.height = height;
    t.cube = cube;
    t.writer = "lumImage seeds";
    for (int l = 0; l < levels; ++l) {
        t.levels.emplace_back();
        for (int f = 0; f < (cube ? 6 : 1); ++f) {
            Ktx2Image image;
            image.width = width >> l > 0 ? width >> l : 1;
            image.height = height >> l > 0 ? height >> l : 1;
            for (int i = 0; i < image.width * image.height * 4; ++i)
                image.rgba.push_back(float(l) + 0.125f * f + 0.01f * i);
            t.levels.back().push_back(image);
        }
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ktx2_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    Ktx2Texture keyed = texture(5, 3, false, 3);
    keyed.metadata = {{"lumImage.schedule", "filament"}, {"empty", ""}};
    const std::pair<std::string, Ktx2Texture> seeds[] = {
        {"cube-4x4-3-levels.ktx2", texture(4, 4, true, 3)},
        {"image-5x3-3-levels-keys.ktx2", keyed},
        {"image-1x1.ktx2", texture(1, 1, false, 1)},
    };
    for (const auto& [name, t] : seeds) {
        const std::string bytes = lumImage::bake::encodeKtx2(t, name);
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(bytes.data(), std::streamsize(bytes.size()));
    }
    return 0;
}
