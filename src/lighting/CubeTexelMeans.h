// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The exact mean of a latitude-longitude probe over each texel of a cube
// face, the probe taken as constant over each of its pixels: level 0 of a
// prefiltered chain.
//
// Texel and pixel on the sphere. In equal-area cylindrical coordinates
// (u, z) = (longitude, sine of latitude), with a map direction (x, y, z) at
// u = atan2(-x, -y), solid angle is plain area du dz and a probe pixel is the
// rectangle of its column [(2 x / W - 1) pi, (2 (x + 1) / W - 1) pi] and its
// row [sin lat_y, sin lat_(y+1)], lat_y = (y / H - 1/2) pi, row 0 at the -z
// pole. A texel is a spherical quadrilateral whose edges are great-circle
// arcs (the gnomonic face maps straight lines to great circles), so
//
//   mean = sum over pixels of value * area(texel ∩ pixel) / area(texel).
//
// Areas by Green's theorem. For a region R with boundary traversed
// anticlockwise in the (u, z) plane, the area of R inside column c and row r
// is -∮ (clamp(z, z_r, z_(r+1)) - z_r) du over the boundary's part in column
// c. Split the boundary at every column and row line it crosses: a piece in
// row r adds its own ∫ (z - z_r) du to cell (c, r), and its du times the
// row's height z_(r+1) - z_r to every cell of the column below it. Meridian
// arcs (constant u) add nothing. The orientation of the traversal only
// changes the sign of every area, which the mean divides out.
//
// The great circle with normal n meets the direction of (u, lat) where
// tan(lat) = T(u) / n_z, T(u) = n_x sin u + n_y cos u, and with
// T'(u) = n_x cos u - n_y sin u (so T^2 + T'^2 = n_x^2 + n_y^2 = R^2):
//
//   z(u) = sgn(n_z) T / sqrt(n_z^2 + T^2),
//   ∫ z du = F(u) = -atan2(sgn(n_z) T', sqrt(n_z^2 + T^2)).
//
// (Differentiate: with t = T / n_z, F = -asin(t' / sqrt(1 + R^2 / n_z^2))
// and F' = t / sqrt(1 + t^2).) Both arguments of atan2 are accurate where
// the asin form is not, near the top of the circle. Along an arc, u is
// strictly monotone (an arc is shorter than a half circle, which spans pi of
// longitude) and z is monotone on each side of the circle's highest or
// lowest point (T' = 0), where the arc is split. Every point the pieces end
// at is a point of the circle given by its (sin u, cos u): a column line from
// a table, a corner from its direction, a row line z = sin(lat) from
// T = n_z tan(lat) and T' = ±sqrt(R^2 - T^2); so z, F and u of a point agree
// with one another to rounding however steep or flat the crossing is.
//
// The poles. A great circle through a pole is a meridian. A texel corner at
// a pole (the middle of a face about a pole, for even sizes) becomes the
// segment z = ±1 between the longitudes of its two meridian edges; a texel
// with a pole inside (the middle texel of such a face for odd sizes, the
// whole face for size 1) has a boundary whose longitude turns by 2 pi, and
// the segment z = ±1 back to the start closes it. Longitudes are unwrapped
// along the boundary, so a texel across the seam u = ±pi needs nothing more;
// columns are taken modulo W.
//
// Exactness: every area is a few differences of angles and of longitudes,
// so its absolute error is a few 1e-16 sr. Against the closed-form solid
// angle of each texel the summed areas agree to 1.3e-9 at size 2048 (the
// rounding of that formula itself at that size), 2e-11 at 256 and 2e-12 or
// better up to 16, for probes from 16 x 8 to 4096 x 2048; the means are
// then rounded to float. The texels are independent and each is computed by
// the same code, so results do not depend on how rows are shared among
// threads.
#pragma once

#include <lumImage/image/TypedImage.h>

#include <vector>

namespace lumImage {

/// The map direction of a cube direction d is toMap * d (rows); this one
/// lays the cube out in the map's own frame.
inline constexpr double kCubeInMapFrame[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

/// The exact means of one probe over cube texels (see above). Holds the
/// probe by reference (it must outlive this) and the geometry of its pixel
/// grid; fillRow may be called from several threads at once.
class CubeTexelMeans {
public:
    /// For a probe of at least 1 x 1 pixels, bottom row first.
    explicit CubeTexelMeans(const TypedImage<FloatPixel3<float>>& probe);

    /// Fills row[0 ... size - 1] with the means over the texels of row jTop,
    /// counted from the top, of face `face` (0 ... 5 for +X ... -Z) at face
    /// size `size` (1 or more): texel i covers cubeFaceDirection(face, s, t)
    /// for s in [2 i / size - 1, 2 (i + 1) / size - 1] and t in
    /// [2 jTop / size - 1, 2 (jTop + 1) / size - 1], turned into the map by
    /// `toMap`, which must be a signed permutation.
    void fillRow(const double toMap[3][3], int face, int size, int jTop,
                 FloatPixel3<float>* row) const;

private:
    /// Part of a texel's boundary inside one cell: its ∫ (z - z_row) du and
    /// its du. The column is unwrapped (taken modulo the width to read).
    struct Piece {
        int col;
        int row;
        double rise;
        double run;
    };
    /// A probe cell a point lies in, and whether the point is on the
    /// cell's left or lower line.
    struct Cell {
        int col;
        int row;
        bool onCol;
        bool onRow;
    };
    /// The pieces sides[begin ... end - 1] of a texel's left or right edge,
    /// from its top corner, and its bottom corner's longitude, unwrapped
    /// from the top one's.
    struct SideEdge {
        size_t begin;
        size_t end;
        double uEnd;
    };
    struct Corner;
    struct Circle;
    struct Point;

    Cell cellOf(double u, double z) const;
    double columnLon(int k) const;
    void arc(const Circle& g, const Point& p0, double z0, const Cell& cell0, const Point& p1,
             double z1, std::vector<Piece>& pieces) const;
    void greatCircleEdge(const Corner& a, const Corner& b, double ua, double ub,
                         std::vector<Piece>& pieces) const;
    void polarSegment(double u0, double u1, bool north, std::vector<Piece>& pieces) const;
    FloatPixel3<float> texelMean(const Corner corners[4], const SideEdge* side,
                                 const std::vector<Piece>& sides, std::vector<Piece>& pieces) const;

    const TypedImage<FloatPixel3<float>>& probe_;
    int width_;
    int height_;
    /// 2 / width: column line k is at longitude (k colScale - 1) pi.
    double colScale_;
    /// Per column line k = 0 ... width - 1: sine and cosine of its longitude.
    std::vector<double> colSin_, colCos_;
    /// Per row line k = 0 ... height: z = sin(lat_k) (exactly -1 and 1 at the
    /// poles) and tan(lat_k) (lines 1 ... height - 1).
    std::vector<double> rowZ_, rowTan_;
    /// Per bin k of kZBinsPerRow * height even bins of z over [-1, 1]: the
    /// row that holds the bin's lower end, where the search for a z starts.
    std::vector<int> rowOfZBin_;
    static constexpr int kZBinsPerRow = 4;
};

} // namespace lumImage
