// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/IntRange2d.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/host/Vector.h>

namespace lumImage {

/// The layout of an atlas: the atlas image and, per tile, an interior
/// rectangle, a padded rectangle that surrounds the interior with a ring of
/// `border` pixels on every side, and the transform that maps the tile's own
/// texture coordinates into the atlas.
///
/// The padded rectangles are what a packer moves (getPaddedTiles); the
/// interior always follows its padded rectangle, `border` pixels inside it.
class LUM_API Packing {
public:
    /// An empty layout whose tiles get a ring of `border` pixels (0 or more;
    /// a negative width is taken as 0).
    explicit Packing(int border = 1);

    /// Sets the interior size of a tile (its x and y only place the padded
    /// rectangle until a packer moves it). Tiles up to `tile` are created as
    /// needed; a negative index is ignored.
    void setTileInterior(int tile, const lumUtil::IntRange2d& interior);
    /// The padded rectangles of all tiles, in tile order, for a packer to move.
    lum::vector<lumUtil::IntRange2d>& getPaddedTiles();
    /// The interior of a tile; false (and an empty rectangle) for an index
    /// outside 0 ... numTiles - 1.
    bool getTileInterior(int tile, lumUtil::IntRange2d& interior) const;
    /// The padded rectangle of a tile; false for an index outside the tiles.
    bool getPaddedTile(int tile, lumUtil::IntRange2d& padded) const;
    /// Stores a tile's transform; ignored for an index outside the tiles.
    void setTransform(int tile, const lumUtil::Transform2d& transform);
    /// A tile's transform (the identity until one is set); false for an index
    /// outside the tiles.
    bool getTransform(int tile, lumUtil::Transform2d& transform) const;
    /// Keeps the first n tiles, or adds empty ones up to n.
    void setNumTiles(int n);
    /// The width of the ring around every interior.
    int border() const { return border_; }

    /// The atlas image; null until one is made.
    lum::Reference<Image> atlas;
    /// The number of tiles.
    int numTiles;

private:
    int border_;
    lum::vector<lumUtil::IntRange2d> padded_;
    lum::vector<lumUtil::IntRange2d> interiors_; // width and height used
    lum::vector<lumUtil::Transform2d> transforms_;
};

} // namespace lumImage
