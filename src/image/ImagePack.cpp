// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Linear.h>
#include <lumImage/host/Packer.h>
#include <lumImage/image/ImageConvert.h>
#include <lumImage/image/ImagePack.h>

#include <cmath>
#include <cstring>

namespace lumImage {

namespace {

// The transform of every tile, with the tile's coordinate range inset by
// `inset` texels on each side.
void computeTransforms(Packing& packing, const Image& atlas, float inset) {
    const float invW = float(1.0 / double(float(atlas.width)));
    const float invH = float(1.0 / double(float(atlas.height)));
    for (int i = 0; i < packing.numTiles; ++i) {
        lumUtil::IntRange2d r;
        if (!packing.getTileInterior(i, r))
            continue;
        const float sx0 = float(double(r.width) * invW), sy0 = float(double(r.height) * invH);
        const float tx0 = float(double(r.x) * invW), ty0 = float(double(r.y) * invH);
        lumUtil::Transform2d t;
        if (std::fabs(inset) < lumLinear::epsilonTolFlt || r.width <= 0 || r.height <= 0) {
            t.scaleU = sx0;
            t.scaleV = sy0;
            t.translateU = tx0;
            t.translateV = ty0;
        } else {
            const float a = float(1.0 / double(r.width)), b = float(1.0 / double(r.height));
            t.scaleU = float(double(float((double(r.width) - 2.0 * inset) * a)) * sx0);
            t.scaleV = float(double(float((double(r.height) - 2.0 * inset) * b)) * sy0);
            t.translateU = float(double(float(double(a) * inset)) * sx0 + tx0);
            t.translateV = float(double(float(double(b) * inset)) * sy0 + ty0);
        }
        t.identity = 0;
        packing.setTransform(i, t);
    }
}

// Fills the ring of tile i from the tile's own texels: the nearest edge
// texel, or the opposite edge along an axis the image repeats.
void fillBorder(const Packing& packing, int i, Image& atlas, bool wrapU, bool wrapV) {
    lumUtil::IntRange2d in, pad;
    if (!packing.getTileInterior(i, in) || !packing.getPaddedTile(i, pad))
        return;
    if (in.width <= 0 || in.height <= 0)
        return; // no texels to repeat: the ring stays white
    const size_t ps = atlas.pixelSize();
    unsigned char* px = static_cast<unsigned char*>(atlas.data());
    for (int y = pad.y; y < pad.y + pad.height; ++y)
        for (int x = pad.x; x < pad.x + pad.width; ++x) {
            if (in.contains(0, x) && in.contains(1, y))
                continue;
            if (x < 0 || y < 0 || x >= atlas.width || y >= atlas.height)
                continue;
            const int sx = wrapU ? in.wrap(0, x) : in.clamp(0, x);
            const int sy = wrapV ? in.wrap(1, y) : in.clamp(1, y);
            std::memcpy(px + (size_t(y) * size_t(atlas.width) + size_t(x)) * ps,
                        px + (size_t(sy) * size_t(atlas.width) + size_t(sx)) * ps, ps);
        }
}

} // namespace

void imagePack(Packing& packing, lum::vector<Image*> images, float p, bool flag) {
    const float inset = float(0.5 - double(p));
    if (images.empty())
        return;
    for (const Image* img : images)
        if (!img)
            return;
    // The previous atlas may itself be one of the tiles: keep it alive until
    // it has been copied, although the packing lets go of it here.
    const lum::Reference<Image> previous = packing.atlas;
    packing.atlas = images[0]->createEmpty();
    Image& atlas = *packing.atlas;
    for (size_t i = 1; i < images.size(); ++i)
        if (images[i]->pixelType != atlas.pixelType)
            return;

    const int n = int(images.size());
    packing.setNumTiles(n);
    for (int i = 0; i < n; ++i) {
        lumUtil::IntRange2d r;
        images[size_t(i)]->range(r);
        packing.setTileInterior(i, r);
    }
    const lumUtil::IntRange2d bounds = lumUtil::pack(packing.getPaddedTiles(), flag);
    atlas.allocate(bounds.width > 64 ? bounds.width : 64, bounds.height > 64 ? bounds.height : 64);
    fillWhite(atlas);
    computeTransforms(packing, atlas, inset);
    for (int i = 0; i < n; ++i) {
        lumUtil::IntRange2d in;
        packing.getTileInterior(i, in);
        imageCopyIn(*images[size_t(i)], atlas, in.x, in.y);
        fillBorder(packing, i, atlas, images[size_t(i)]->wrapU, images[size_t(i)]->wrapV);
    }
}

} // namespace lumImage
