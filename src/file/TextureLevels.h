// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the KTX 1 and KTX 2 writers share: the sizes of a texture's levels,
// the check of a texture's shape before it is written, the samples of each
// image as it is written and their encoding into the file's bytes.
#pragma once

#include <lumImage/file/RawImage.h>

#include "host/ParallelFor.h"

#include <algorithm>
#include <string>
#include <vector>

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

/// "an image of level L is not W x H CHANNELS": the refusal of an image of
/// the wrong size.
inline std::string wrongImageSize(int level, int width, int height, const char* channelNames) {
    return "an image of level " + std::to_string(level) + " is not " + std::to_string(width) +
           " x " + std::to_string(height) + " " + channelNames;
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
                throw refuse(wrongImageSize(l, w, h, channelNames));
    }
}

/// The samples of image `face` of level `level` (width x height pixels, of
/// `channels` samples each) as a writer encodes it: the texture's own `own`
/// without a source; else what `source` puts in `scratch`, refused unless it
/// is of that size.
template <class Source, class Refuse>
const std::vector<float>& imageSamples(const std::vector<float>& own, const Source* source,
                                       int level, int face, int width, int height, size_t channels,
                                       const char* channelNames, std::vector<float>& scratch,
                                       Refuse refuse) {
    if (!source)
        return own;
    (*source)(level, face, scratch);
    if (scratch.size() != size_t(width) * size_t(height) * channels)
        throw refuse(wrongImageSize(level, width, height, channelNames));
    return scratch;
}

/// Appends `units` units of `unitBytes` bytes each to `out`, encode(k, p)
/// writing unit k at p: chunks of `chunk` units in parallel, each into its
/// own bytes.
template <class Encode>
void appendEncoded(std::string& out, size_t units, size_t unitBytes, size_t chunk, Encode encode) {
    const size_t at = out.size();
    out.resize(at + units * unitBytes);
    char* to = &out[at];
    lumUtil::forEachIndex(int((units + chunk - 1) / chunk), [&](int c) {
        const size_t end = std::min(units, (size_t(c) + 1) * chunk);
        for (size_t k = size_t(c) * chunk; k < end; ++k)
            encode(k, to + unitBytes * k);
    });
}

} // namespace bake
} // namespace lumImage
