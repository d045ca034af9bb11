// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Packing.h>
#include <lumImage/host/Vector.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// Gathers images of one pixel type into one atlas.
///
/// The packing receives a new atlas of the first image's type, one tile per
/// image (its previous tiles are dropped), placed by lumUtil::pack (`flag` is
/// passed on as its power-of-two flag) with the packing's border ring around
/// each. The atlas is at least 64 x 64 and white outside the padded tiles;
/// each ring repeats the tile's edge texels, or for an image that wraps in u
/// or v, continues from the opposite edge. Each tile's transform maps its
/// texture coordinates into the atlas, inset by 0.5 - p texels on each side
/// (p = 0.5: no inset; p = 0: coordinates 0 and 1 fall on the centres of the
/// outermost texels).
///
/// No images, or a null among them: nothing happens. Mixed pixel types: the
/// atlas is replaced by an empty image of the first image's type and nothing
/// else changes.
LUM_API void imagePack(Packing& packing, lum::vector<Image*> images, float p, bool flag);

} // namespace lumImage
