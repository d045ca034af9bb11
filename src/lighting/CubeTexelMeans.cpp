// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Exact texel means by Green's theorem in equal-area coordinates; the
// derivation is in CubeTexelMeans.h.
#include "lighting/CubeTexelMeans.h"

#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/host/MathConstants.h>

#include <algorithm>
#include <cmath>

namespace lumImage {

namespace {

using numbers::kPi;

/// `a` moved by whole turns to within half a turn of `ref`.
double unwrapNear(double a, double ref) {
    return a + 2.0 * kPi * std::round((ref - a) / (2.0 * kPi));
}

/// The angle from the direction of (x0, y0) to that of (x1, y1), in
/// (-pi, pi]. Most are short, and for those the series atan(q) = q - q^3/3
/// + ... to q^9 (its error below |q|^11 / 11 < 2e-18 for |q| <= 1/32) saves
/// an atan2.
double angleBetween(double x0, double y0, double x1, double y1) {
    const double cross = x0 * y1 - y0 * x1;
    const double dot = x0 * x1 + y0 * y1;
    if (dot > 0.0 && std::fabs(cross) <= dot * (1.0 / 32.0)) {
        const double q = cross / dot;
        const double q2 = q * q;
        return q *
               (1.0 - q2 * (1.0 / 3.0 - q2 * (1.0 / 5.0 - q2 * (1.0 / 7.0 - q2 * (1.0 / 9.0)))));
    }
    return std::atan2(cross, dot);
}

} // namespace

/// A texel corner in map directions: the direction, its longitude (not yet
/// unwrapped), z, and the sine and cosine of the longitude; a corner at a
/// pole has no longitude.
struct CubeTexelMeans::Corner {
    double v[3];
    double u;
    double z;
    double sinU;
    double cosU;
    bool pole;
    /// The cell of (u, z).
    Cell cell;
};

/// The great circle of normal n (n_z not 0): the quantities of the header's
/// formulas.
struct CubeTexelMeans::Circle {
    double nx, ny, nz;
    /// n_x^2 + n_y^2.
    double r2;
    /// sgn(n_z).
    double sign;
};

/// A point of a great circle where a piece ends: its unwrapped longitude u,
/// sin u and cos u, and the vector whose direction is -F (F = ∫ z du), so
/// that F between two points is one short angle.
struct CubeTexelMeans::Point {
    double u;
    double sinU, cosU;
    double fx, fy;

    /// The point of g at longitude u, sin u and cos u.
    static Point on(const Circle& g, double u, double s, double c) {
        const double t = g.nx * s + g.ny * c;
        return Point{u, s, c, std::sqrt(g.nz * g.nz + t * t), g.sign * (g.nx * c - g.ny * s)};
    }
    /// F at q minus F here.
    double integralTo(const Point& q) const { return -angleBetween(fx, fy, q.fx, q.fy); }
};

CubeTexelMeans::CubeTexelMeans(const TypedImage<FloatPixel3<float>>& probe)
    : probe_(probe), width_(probe.width), height_(probe.height), colScale_(2.0 / probe.width) {
    colSin_.resize(size_t(width_));
    colCos_.resize(size_t(width_));
    for (int k = 0; k < width_; ++k) {
        colSin_[size_t(k)] = std::sin(columnLon(k));
        colCos_[size_t(k)] = std::cos(columnLon(k));
    }
    rowZ_.resize(size_t(height_) + 1);
    rowTan_.assign(size_t(height_) + 1, 0.0);
    for (int k = 0; k <= height_; ++k) {
        const double lat = (double(k) / height_ - 0.5) * kPi;
        rowZ_[size_t(k)] = k == 0 ? -1.0 : (k == height_ ? 1.0 : std::sin(lat));
        if (k > 0 && k < height_)
            rowTan_[size_t(k)] = std::tan(lat);
    }
    const int bins = kZBinsPerRow * height_;
    rowOfZBin_.resize(size_t(bins));
    for (int b = 0, r = 0; b < bins; ++b) {
        const double z = -1.0 + 2.0 * b / bins;
        while (r < height_ - 1 && rowZ_[size_t(r) + 1] <= z)
            ++r;
        rowOfZBin_[size_t(b)] = r;
    }
}

double CubeTexelMeans::columnLon(int k) const {
    return (k * colScale_ - 1.0) * kPi;
}

/// The cell of (u, z): u_col <= u < u_(col+1), z_row <= z < z_(row+1)
/// (row at most height - 1), and whether u or z is on that cell's line.
CubeTexelMeans::Cell CubeTexelMeans::cellOf(double u, double z) const {
    Cell cell;
    int c = int(std::floor((u * (1.0 / kPi) + 1.0) * (0.5 * width_)));
    while (columnLon(c) > u)
        --c;
    while (columnLon(c + 1) <= u)
        ++c;
    cell.col = c;
    cell.onCol = columnLon(c) == u;
    // A start near the row from the bins of z, then the exact search.
    const int bins = kZBinsPerRow * height_;
    const double zc = std::max(-1.0, std::min(1.0, z));
    int r = rowOfZBin_[size_t(std::max(0, std::min(bins - 1, int((zc + 1.0) * 0.5 * bins))))];
    while (r > 0 && rowZ_[size_t(r)] > z)
        --r;
    while (r < height_ - 1 && rowZ_[size_t(r) + 1] <= z)
        ++r;
    cell.row = r;
    cell.onRow = r > 0 && rowZ_[size_t(r)] == z;
    return cell;
}

/// The pieces of the arc of g from p0 (at height z0) to p1 (z1), on which u
/// and z are both monotone.
void CubeTexelMeans::arc(const Circle& g, const Point& p0, double z0, const Cell& cell0,
                         const Point& p1, double z1, std::vector<Piece>& pieces) const {
    if (p1.u == p0.u)
        return;
    const int du = p1.u > p0.u ? 1 : -1;
    const int dz = z1 > z0 ? 1 : (z1 < z0 ? -1 : 0);
    // The sign of T' along the arc: that of dz/du times sgn(n_z).
    const double tpSign = double(du * dz) * g.sign;
    const double absNz = std::fabs(g.nz);
    // A piece leaving a line downwards or leftwards lies below or left of it.
    int c = du < 0 && cell0.onCol ? cell0.col - 1 : cell0.col;
    // The table index of the next column line.
    int m = ((c % width_) + width_) % width_;
    if (du > 0 && ++m == width_)
        m = 0;
    int r = dz < 0 && cell0.onRow ? cell0.row - 1 : cell0.row;
    Point p = p0;
    for (;;) {
        const double uc = columnLon(du > 0 ? c + 1 : c);
        const bool colNext = du > 0 ? uc < p1.u : uc > p1.u;
        const int kr = dz > 0 ? r + 1 : r;
        const bool rowNext = dz != 0 && kr > 0 && kr < height_ &&
                             (dz > 0 ? rowZ_[size_t(kr)] < z1 : rowZ_[size_t(kr)] > z1);
        bool takeRow = rowNext;
        Point q;
        if (colNext) {
            q = Point::on(g, uc, colSin_[size_t(m)], colCos_[size_t(m)]);
            // Does the arc reach the row line before the column line? z
            // grows with t = T / n_z.
            if (rowNext) {
                const double t = g.sign * (g.nx * q.sinU + g.ny * q.cosU);
                const double tau = absNz * rowTan_[size_t(kr)];
                takeRow = dz > 0 ? t > tau : t < tau;
            }
        }
        if (takeRow) {
            const double tr = g.nz * rowTan_[size_t(kr)];
            const double tpr = tpSign * std::sqrt(std::max(0.0, g.r2 - tr * tr));
            const double s = (g.nx * tr - g.ny * tpr) / g.r2;
            const double co = (g.ny * tr + g.nx * tpr) / g.r2;
            q = Point{p.u + angleBetween(p.cosU, p.sinU, co, s), s, co,
                      std::sqrt(g.nz * g.nz + tr * tr), g.sign * tpr};
        } else if (!colNext) {
            q = p1;
        }
        // The piece from p to q lies in cell (c, r).
        const double run = q.u - p.u;
        pieces.push_back(Piece{c, r, p.integralTo(q) - rowZ_[size_t(r)] * run, run});
        if (takeRow) {
            r += dz;
        } else if (colNext) {
            c += du;
            if (du > 0)
                m = m + 1 == width_ ? 0 : m + 1;
            else
                m = m == 0 ? width_ - 1 : m - 1;
        } else {
            return;
        }
        p = q;
    }
}

/// The pieces of the texel edge from a to b, at unwrapped longitudes ua and
/// ub; nothing for a meridian.
void CubeTexelMeans::greatCircleEdge(const Corner& a, const Corner& b, double ua, double ub,
                                     std::vector<Piece>& pieces) const {
    Circle g;
    g.nx = a.v[1] * b.v[2] - a.v[2] * b.v[1];
    g.ny = a.v[2] * b.v[0] - a.v[0] * b.v[2];
    g.nz = a.v[0] * b.v[1] - a.v[1] * b.v[0];
    if (g.nz == 0.0)
        return;
    g.r2 = g.nx * g.nx + g.ny * g.ny;
    g.sign = g.nz > 0.0 ? 1.0 : -1.0;
    const Point pa = Point::on(g, ua, a.sinU, a.cosU);
    const Point pb = Point::on(g, ub, b.sinU, b.cosU);
    // a's cell, its column moved by the turns that unwrapping added.
    Cell ca = a.cell;
    ca.col += width_ * int(std::lround((ua - a.u) / (2.0 * kPi)));
    // T' (the slope of z) changes sign only at the circle's highest and
    // lowest points (T = ±R, T' = 0), at most one of which lies on the arc.
    const double tpa = g.sign * pa.fy;
    const double tpb = g.sign * pb.fy;
    if ((tpa > 0.0 && tpb < 0.0) || (tpa < 0.0 && tpb > 0.0)) {
        const double sigma = tpa * (ub - ua) > 0.0 ? 1.0 : -1.0;
        const double r = std::sqrt(g.r2);
        const double s = sigma * g.nx / r;
        const double c = sigma * g.ny / r;
        const Point pm = Point::on(g, unwrapNear(std::atan2(s, c), ua), s, c);
        const double zm = g.sign * sigma * std::sqrt(g.r2 / (g.nz * g.nz + g.r2));
        arc(g, pa, a.z, ca, pm, zm, pieces);
        arc(g, pm, zm, cellOf(pm.u, zm), pb, b.z, pieces);
        return;
    }
    arc(g, pa, a.z, ca, pb, b.z, pieces);
}

/// The pieces of the segment z = 1 (north) or -1 from longitude u0 to u1.
void CubeTexelMeans::polarSegment(double u0, double u1, bool north,
                                  std::vector<Piece>& pieces) const {
    if (u1 == u0)
        return;
    const int row = north ? height_ - 1 : 0;
    const double rise = (north ? 1.0 : -1.0) - rowZ_[size_t(row)];
    const int du = u1 > u0 ? 1 : -1;
    const Cell start = cellOf(u0, 0.0);
    int c = du < 0 && start.onCol ? start.col - 1 : start.col;
    double u = u0;
    for (;;) {
        const double uc = columnLon(du > 0 ? c + 1 : c);
        if (!(du > 0 ? uc < u1 : uc > u1)) {
            pieces.push_back(Piece{c, row, rise * (u1 - u), u1 - u});
            return;
        }
        pieces.push_back(Piece{c, row, rise * (uc - u), uc - u});
        u = uc;
        c += du;
    }
}

/// The mean over the texel with corners top-left, top-right, bottom-right,
/// bottom-left: its left and right edges' pieces are in `sides`, computed
/// once for the two texels that share each (as `side` and `side + 1`).
FloatPixel3<float> CubeTexelMeans::texelMean(const Corner corners[4], const SideEdge* side,
                                             const std::vector<Piece>& sides,
                                             std::vector<Piece>& pieces) const {
    pieces.clear();
    // Walk the boundary from a corner that has a longitude, unwrapping as it
    // goes; a pole corner joins its meridian edges along the pole's line.
    const int first = corners[0].pole ? 1 : 0;
    const double uStart = corners[first].u;
    double u = uStart;
    for (int e = first; e < first + 4; ++e) {
        const Corner& a = corners[e % 4];
        const Corner& b = corners[(e + 1) % 4];
        if (b.pole)
            continue;
        if (a.pole) {
            const double ub = unwrapNear(b.u, u);
            polarSegment(u, ub, a.v[2] > 0.0, pieces);
            u = ub;
        } else if (e % 2 == 0) {
            const double ub = unwrapNear(b.u, u);
            greatCircleEdge(a, b, u, ub, pieces);
            u = ub;
        } else {
            // The right edge from its top, or the left one backwards: its
            // pieces moved by the turns between its unwrapping and ours.
            const bool forward = e % 4 == 1;
            const SideEdge& s = forward ? side[1] : side[0];
            const double turns = std::round((u - (forward ? a.u : s.uEnd)) / (2.0 * kPi));
            const int shift = width_ * int(turns);
            const double sign = forward ? 1.0 : -1.0;
            for (size_t k = s.begin; k < s.end; ++k) {
                const Piece& p = sides[k];
                pieces.push_back(Piece{p.col + shift, p.row, sign * p.rise, sign * p.run});
            }
            u = (forward ? s.uEnd : b.u) + 2.0 * kPi * turns;
        }
    }
    // A pole inside: the longitude has turned once; close along the pole.
    if (std::fabs(u - uStart) > kPi)
        polarSegment(u, uStart, corners[first].v[2] > 0.0, pieces);

    std::sort(pieces.begin(), pieces.end(), [](const Piece& p, const Piece& q) {
        return p.col != q.col ? p.col < q.col : p.row < q.row;
    });
    double sum[3] = {0.0, 0.0, 0.0};
    double total = 0.0;
    const size_t n = pieces.size();
    for (size_t i = 0; i < n;) {
        const int col = pieces[i].col;
        size_t j = i;
        while (j < n && pieces[j].col == col)
            ++j;
        const FloatPixel3<float>* column = probe_.pixels + ((col % width_) + width_) % width_;
        // Down the column from its top piece: a cell's area is its pieces'
        // rises plus its height times the runs of the pieces above it.
        double above = 0.0;
        size_t k = j;
        for (int r = pieces[j - 1].row; r >= pieces[i].row; --r) {
            double rise = 0.0;
            double run = 0.0;
            while (k > i && pieces[k - 1].row == r) {
                --k;
                rise += pieces[k].rise;
                run += pieces[k].run;
            }
            const double area = rise + (rowZ_[size_t(r) + 1] - rowZ_[size_t(r)]) * above;
            above += run;
            if (area != 0.0) {
                const FloatPixel3<float>& p = column[size_t(r) * size_t(width_)];
                sum[0] += area * double(p.r);
                sum[1] += area * double(p.g);
                sum[2] += area * double(p.b);
                total += area;
            }
        }
        i = j;
    }
    return FloatPixel3<float>(float(sum[0] / total), float(sum[1] / total), float(sum[2] / total));
}

void CubeTexelMeans::fillRow(const double toMap[3][3], int face, int size, int jTop,
                             FloatPixel3<float>* row) const {
    // The face as origin + s * sAxis + t * tAxis, in whole numbers.
    const lumLinear::VectorFlt o = cubeFaceDirection(face, 0.0f, 0.0f);
    const lumLinear::VectorFlt sEnd = cubeFaceDirection(face, 1.0f, 0.0f);
    const lumLinear::VectorFlt tEnd = cubeFaceDirection(face, 0.0f, 1.0f);
    const double origin[3] = {o.x, o.y, o.z};
    const double sAxis[3] = {double(sEnd.x) - o.x, double(sEnd.y) - o.y, double(sEnd.z) - o.z};
    const double tAxis[3] = {double(tEnd.x) - o.x, double(tEnd.y) - o.y, double(tEnd.z) - o.z};
    // The corners along the texel row's top line (t0) and bottom line (t1).
    std::vector<Corner> lines(2 * (size_t(size) + 1));
    for (int line = 0; line < 2; ++line) {
        const double t = 2.0 * (jTop + line) / size - 1.0;
        for (int i = 0; i <= size; ++i) {
            const double s = 2.0 * i / size - 1.0;
            double d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = origin[k] + s * sAxis[k] + t * tAxis[k];
            Corner& c = lines[size_t(line) * (size_t(size) + 1) + size_t(i)];
            for (int k = 0; k < 3; ++k)
                c.v[k] = toMap[k][0] * d[0] + toMap[k][1] * d[1] + toMap[k][2] * d[2];
            const double rho = std::sqrt(c.v[0] * c.v[0] + c.v[1] * c.v[1]);
            c.pole = c.v[0] == 0.0 && c.v[1] == 0.0;
            c.u = c.pole ? 0.0 : std::atan2(-c.v[0], -c.v[1]);
            c.z = c.v[2] / std::sqrt(rho * rho + c.v[2] * c.v[2]);
            c.sinU = c.pole ? 0.0 : -c.v[0] / rho;
            c.cosU = c.pole ? 1.0 : -c.v[1] / rho;
            c.cell = cellOf(c.u, c.z);
        }
    }
    // The texels' left and right edges, each from its top corner.
    std::vector<Piece> sides;
    std::vector<SideEdge> sideEdges(size_t(size) + 1);
    for (int i = 0; i <= size; ++i) {
        const Corner& a = lines[size_t(i)];
        const Corner& b = lines[size_t(size) + 1 + size_t(i)];
        SideEdge& side = sideEdges[size_t(i)];
        side.begin = sides.size();
        side.uEnd = a.u;
        if (!a.pole && !b.pole) {
            side.uEnd = unwrapNear(b.u, a.u);
            greatCircleEdge(a, b, a.u, side.uEnd, sides);
        }
        side.end = sides.size();
    }
    std::vector<Piece> pieces;
    for (int i = 0; i < size; ++i) {
        const Corner* top = &lines[size_t(i)];
        const Corner* bottom = &lines[size_t(size) + 1 + size_t(i)];
        const Corner corners[4] = {top[0], top[1], bottom[1], bottom[0]};
        row[i] = texelMean(corners, &sideEdges[size_t(i)], sides, pieces);
    }
}

} // namespace lumImage
