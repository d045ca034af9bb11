// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Packer.h>
#include <lumImage/host/Packing.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using lumImage::Packing;
using lumUtil::IntRange2d;

namespace {

// Tests the rectangle packer and the tile bookkeeping built around it. Random sets of rectangles
// are packed in place, then compared with a copy taken beforehand: sizes must be unchanged,
// positions must lie inside the returned bounds, and no two may overlap. The bounds must also be
// filled densely enough. Fixed cases cover empty and degenerate rectangles, tile borders and
// out-of-range indices.
bool overlap(const IntRange2d& a, const IntRange2d& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Zero needs its own guard because 0 & -1 is also 0. For 64, 64 & 63 is 0; for 48, 48 & 47 is 32.
bool isPow2(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// Checks a packing and returns its fill ratio.
double checkPacked(const std::vector<IntRange2d>& before, const std::vector<IntRange2d>& after,
                   const IntRange2d& bounds) {
    EXPECT_EQ(bounds.x, 0);
    EXPECT_EQ(bounds.y, 0);
    double area = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].width, before[i].width) << i;
        EXPECT_EQ(after[i].height, before[i].height) << i;
        EXPECT_GE(after[i].x, 0) << i;
        EXPECT_GE(after[i].y, 0) << i;
        EXPECT_LE(after[i].x + after[i].width, bounds.width) << i;
        EXPECT_LE(after[i].y + after[i].height, bounds.height) << i;
        area += double(after[i].width) * after[i].height;
        // Starting j below i tests each pair once. Rectangles that merely share an edge pass,
        // since overlap() compares strictly.
        for (size_t j = 0; j < i; ++j)
            if (overlap(after[i], after[j]))
                ADD_FAILURE() << "rectangles " << j << " and " << i << " overlap";
    }
    // The bounds must have a non-zero area, or this divides by zero. The cast makes the product a
    // double, so it cannot overflow int.
    return area / (double(bounds.width) * bounds.height);
}

} // namespace

TEST(Pack, RandomRectanglesAreCompactAndDisjoint) {
    struct Case {
        int count, minSide, maxSide;
        bool pow2;
        // Power-of-two bounds get lower limits because rounding up wastes room: one 17x17
        // rectangle in 32x32 fills 289/1024, about 0.28, while 64x32 would give 0.14 and fail.
        double minFill;
    } cases[] = {
        {300, 4, 64, false, 0.9},  {300, 4, 64, true, 0.5},  {400, 10, 12, false, 0.9},
        {200, 2, 130, false, 0.9}, {50, 1, 300, false, 0.8}, {1, 17, 17, true, 0.2},
    };
    // One generator serves all cases in turn, so reordering or resizing a case changes the
    // rectangles of those after it.
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> side(c.minSide, c.maxSide);
        std::vector<IntRange2d> rects;
        for (int i = 0; i < c.count; ++i)
            rects.emplace_back(-5, 99, side(rng), side(rng));
        // pack() writes the new positions into rects, so the sizes to compare against are saved
        // first. The starting x of -5 makes any rectangle left unplaced fail the bounds check.
        const std::vector<IntRange2d> before = rects;
        const IntRange2d bounds = lumUtil::pack(rects, c.pow2);
        const double fill = checkPacked(before, rects, bounds);
        const std::string what = std::to_string(c.count) + " of " + std::to_string(c.minSide) +
                                 ".." + std::to_string(c.maxSide) + (c.pow2 ? " pow2" : "");
        EXPECT_GE(fill, c.minFill) << what << " bounds " << bounds.width << "x" << bounds.height;
        if (c.pow2) {
            EXPECT_TRUE(isPow2(bounds.width)) << bounds.width;
            EXPECT_TRUE(isPow2(bounds.height)) << bounds.height;
        }
    }
}

TEST(Pack, DegenerateInput) {
    std::vector<IntRange2d> none;
    const IntRange2d b = lumUtil::pack(none, false);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);
    // Only the 4x6 rectangle has an area, so it alone determines the bounds.
    std::vector<IntRange2d> rects = {{7, 7, 0, 5}, {3, 3, 4, 6}, {9, 9, -2, 3}};
    const IntRange2d b2 = lumUtil::pack(rects, false);
    EXPECT_EQ(b2.width, 4);
    EXPECT_EQ(b2.height, 6);
    EXPECT_EQ(rects[0].x, 0); // takes no room
    EXPECT_EQ(rects[1].x, 0);
    EXPECT_EQ(rects[1].y, 0);
}

TEST(Packing, TilesAndBorders) {
    Packing packing(2);
    EXPECT_EQ(packing.numTiles, 0);
    EXPECT_FALSE(packing.atlas);
    // Setting index 2 on an empty packing grows it to three tiles, 0 to 2.
    packing.setTileInterior(2, IntRange2d(0, 0, 5, 3));
    EXPECT_EQ(packing.numTiles, 3);
    IntRange2d pad, in;
    ASSERT_TRUE(packing.getPaddedTile(2, pad));
    // The border is added on both sides: 5 + 2 * 2 = 9 wide and 3 + 2 * 2 = 7 high.
    EXPECT_EQ(pad.width, 9);
    EXPECT_EQ(pad.height, 7);
    // The interior follows its padded rectangle when a packer moves it.
    packing.getPaddedTiles()[2].x = 40;
    packing.getPaddedTiles()[2].y = 10;
    ASSERT_TRUE(packing.getTileInterior(2, in));
    EXPECT_EQ(in.x, 42);
    EXPECT_EQ(in.y, 12);
    EXPECT_EQ(in.width, 5);
    EXPECT_EQ(in.height, 3);
    lumUtil::Transform2d t;
    // Tile 0 exists only through that growth and still reports an identity transform.
    ASSERT_TRUE(packing.getTransform(0, t));
    EXPECT_EQ(t.identity, 1);
    EXPECT_FALSE(packing.getTileInterior(3, in));
    EXPECT_FALSE(packing.getTileInterior(-1, in));
    EXPECT_FALSE(packing.getTransform(5, t));
    packing.setTransform(7, t); // ignored
    packing.setTileInterior(-1, in);
    EXPECT_EQ(packing.numTiles, 3);
    EXPECT_EQ(Packing(-4).border(), 0);
}
