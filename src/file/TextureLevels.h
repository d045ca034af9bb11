// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the KTX 1 and KTX 2 writers share: the sizes of a texture's levels and
// the check of a texture's shape before it is written.
#pragma once

#include <lumImage/file/RawImage.h>

#include <algorithm>
#include <string>

namespace lumImage {
namespace bake {

/// The size of level `level` along a side of `base` pixels.
inline int levelSide(int base, int level) {
    return std::max(1, base >> level);
}

/// floor(log2(max(width, height))) + 1: a container's largest level count.
inline int maxLevelCount(int width, int height) {
    int n = 1;
    for (int side = std::max(width, height); side > 1; side >>= 1)
        ++n;
    return n;
}

/// Throws refuse(why) unless texture `t` (width, height, cube, levels[l][f]
/// of images with width, height and `samples(image)` samples) has a size,
/// faces and levels a container can hold, each image of its level's size
/// with `channels` samples a pixel (named `channelNames` in the message).
template <class Texture, class Samples, class Refuse>
void checkTextureShape(const Texture& t, size_t channels, const char* channelNames, Samples samples,
                       Refuse refuse) {
    if (t.width < 1 || t.height < 1)
        throw refuse("the size " + std::to_string(t.width) + " x " + std::to_string(t.height) +
                     " holds no pixel");
    if (t.cube && t.width != t.height)
        throw refuse("a cube's faces must be square");
    if ((long long)t.width * t.height > kMaxPixels)
        throw refuse("larger than " + std::to_string(kMaxPixels) + " pixels");
    const int levelCount = int(t.levels.size());
    if (levelCount < 1 || levelCount > maxLevelCount(t.width, t.height))
        throw refuse(std::to_string(levelCount) + " levels for a base of " +
                     std::to_string(t.width) + " x " + std::to_string(t.height));
    const size_t faces = t.cube ? 6 : 1;
    for (int l = 0; l < levelCount; ++l) {
        if (t.levels[size_t(l)].size() != faces)
            throw refuse("level " + std::to_string(l) + " has " +
                         std::to_string(t.levels[size_t(l)].size()) + " images, not " +
                         std::to_string(faces));
        const int w = levelSide(t.width, l), h = levelSide(t.height, l);
        for (const auto& image : t.levels[size_t(l)])
            if (image.width != w || image.height != h || samples(image) != size_t(w) * h * channels)
                throw refuse("an image of level " + std::to_string(l) + " is not " +
                             std::to_string(w) + " x " + std::to_string(h) + " " + channelNames);
    }
}

} // namespace bake
} // namespace lumImage
