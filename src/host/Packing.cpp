// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Packing.h>

namespace lumImage {

// Holds a padded rectangle, an interior rectangle and a transform per tile in parallel arrays.
// Setting an interior fills both rectangles. Callers can then move padded tiles through the
// reference from getPaddedTiles, and getTileInterior follows the move. setTransform does not grow
// the arrays, so the tile must exist first.
Packing::Packing(int border) : atlas(nullptr), numTiles(0), border_(border < 0 ? 0 : border) {}

void Packing::setNumTiles(int n) {
    if (n < 0)
        n = 0;
    numTiles = n;
    padded_.resize(size_t(n));
    interiors_.resize(size_t(n));
    transforms_.resize(size_t(n));
}

void Packing::setTileInterior(int tile, const lumUtil::IntRange2d& interior) {
    if (tile < 0)
        return;
    // An already larger numTiles is kept: with numTiles 8 but 3 array entries, tile 5 resizes to
    // 8, not 6.
    if (tile >= numTiles || size_t(tile) >= padded_.size())
        setNumTiles(tile + 1 > numTiles ? tile + 1 : numTiles);
    lumUtil::IntRange2d size = interior;
    if (size.width < 0)
        size.width = 0;
    if (size.height < 0)
        size.height = 0;
    interiors_[size_t(tile)] = size;
    // With border 2, a 10 x 6 interior at (0, 0) becomes 14 x 10 at (-2, -2).
    padded_[size_t(tile)] = lumUtil::IntRange2d(
        size.x - border_, size.y - border_, size.width + 2 * border_, size.height + 2 * border_);
}

lum::vector<lumUtil::IntRange2d>& Packing::getPaddedTiles() {
    if (padded_.size() != size_t(numTiles < 0 ? 0 : numTiles))
        setNumTiles(numTiles);
    return padded_;
}

bool Packing::getTileInterior(int tile, lumUtil::IntRange2d& interior) const {
    if (tile < 0 || tile >= numTiles || size_t(tile) >= padded_.size()) {
        interior = lumUtil::IntRange2d();
        return false;
    }
    const lumUtil::IntRange2d& p = padded_[size_t(tile)];
    const lumUtil::IntRange2d& s = interiors_[size_t(tile)];
    // The position comes from the padded tile, which may have moved since; the stored interior
    // supplies only the size.
    interior = lumUtil::IntRange2d(p.x + border_, p.y + border_, s.width, s.height);
    return true;
}

bool Packing::getPaddedTile(int tile, lumUtil::IntRange2d& padded) const {
    if (tile < 0 || tile >= numTiles || size_t(tile) >= padded_.size()) {
        padded = lumUtil::IntRange2d();
        return false;
    }
    padded = padded_[size_t(tile)];
    return true;
}

void Packing::setTransform(int tile, const lumUtil::Transform2d& transform) {
    if (tile < 0 || tile >= numTiles || size_t(tile) >= transforms_.size())
        return;
    transforms_[size_t(tile)] = transform;
}

bool Packing::getTransform(int tile, lumUtil::Transform2d& transform) const {
    // On failure the output keeps its value, unlike in the rectangle getters, which reset theirs.
    if (tile < 0 || tile >= numTiles || size_t(tile) >= transforms_.size())
        return false;
    transform = transforms_[size_t(tile)];
    return true;
}

} // namespace lumImage
