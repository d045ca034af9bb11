// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Exact texel means by Green's theorem in equal-area coordinates; the
// derivation is in CubeTexelMeans.h.
#include "lighting/CubeTexelMeans.h"

#include <lumImage/envmap/CubeFaces.h>

#include <algorithm>
#include <cmath>

namespace lumImage {

namespace {

constexpr double kPi = 3.14159265358979323846;

/// `a` moved by whole turns to within half a turn of `ref`.
double unwrapNear(double a, double ref) {
    return a + 2.0 * kPi * std::round((ref - a) / (2.0 * kPi));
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
};

/// The great circle of normal n (n_z not 0): the quantities of the header's
/// formulas.
struct CubeTexelMeans::Circle {
    double nx, ny, nz;
    /// n_x^2 + n_y^2.
    double r2;
    /// sgn(n_z) and |n_z|.
    double sign, absNz;

    double t(double s, double c) const { return nx * s + ny * c; }
    double tPrime(double s, double c) const { return nx * c - ny * s; }
    /// ∫ z du at the point of T and T'.
    double integral(double tv, double tp) const {
        return -std::atan2(sign * tp, std::sqrt(nz * nz + tv * tv));
    }
};

CubeTexelMeans::CubeTexelMeans(const TypedImage<FloatPixel3<float>>& probe)
    : probe_(probe), width_(probe.width), height_(probe.height) {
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
}

double CubeTexelMeans::columnLon(int k) const {
    return (2.0 * k / width_ - 1.0) * kPi;
}

/// The column a piece leaving longitude u in direction du lies in.
int CubeTexelMeans::columnOf(double u, int du) const {
    int c = int(std::floor((u / kPi + 1.0) * 0.5 * width_));
    while (columnLon(c) > u)
        --c;
    while (columnLon(c + 1) <= u)
        ++c;
    if (du < 0 && columnLon(c) == u)
        --c;
    return c;
}

/// The row a piece leaving height z in direction dz lies in.
int CubeTexelMeans::rowOf(double z, int dz) const {
    const double lat = std::asin(std::max(-1.0, std::min(1.0, z)));
    int r = std::max(0, std::min(height_ - 1, int(std::floor((lat / kPi + 0.5) * height_))));
    while (r > 0 && rowZ_[size_t(r)] > z)
        --r;
    while (r < height_ - 1 && rowZ_[size_t(r) + 1] <= z)
        ++r;
    if (dz < 0 && r > 0 && rowZ_[size_t(r)] == z)
        --r;
    return r;
}

/// The pieces of the arc of g from (u0, z0) to (u1, z1), on which u and z are
/// both monotone; f0 and f1 are F at its ends.
void CubeTexelMeans::arc(const Circle& g, double u0, double z0, double f0, double u1, double z1,
                         double f1, std::vector<Piece>& pieces) const {
    if (u1 == u0)
        return;
    const int du = u1 > u0 ? 1 : -1;
    const int dz = z1 > z0 ? 1 : (z1 < z0 ? -1 : 0);
    // The sign of T' along the arc: that of dz/du times sgn(n_z).
    const double tpSign = double(du * dz) * g.sign;
    int c = columnOf(u0, du);
    int r = rowOf(z0, dz);
    double u = u0;
    double f = f0;
    for (;;) {
        const int kc = du > 0 ? c + 1 : c;
        const double uc = columnLon(kc);
        const bool colNext = du > 0 ? uc < u1 : uc > u1;
        const int kr = dz > 0 ? r + 1 : r;
        const bool rowNext = dz != 0 && kr > 0 && kr < height_ &&
                             (dz > 0 ? rowZ_[size_t(kr)] < z1 : rowZ_[size_t(kr)] > z1);
        bool takeRow = rowNext;
        double tc = 0.0;
        double tpc = 0.0;
        if (colNext) {
            const int m = ((kc % width_) + width_) % width_;
            tc = g.t(colSin_[size_t(m)], colCos_[size_t(m)]);
            tpc = g.tPrime(colSin_[size_t(m)], colCos_[size_t(m)]);
            // Does the arc reach the row line before the column line? z
            // grows with t = T / n_z.
            if (rowNext) {
                const double t = g.sign * tc;
                const double tau = g.absNz * rowTan_[size_t(kr)];
                takeRow = dz > 0 ? t > tau : t < tau;
            }
        }
        const double zRow = rowZ_[size_t(r)];
        if (takeRow) {
            const double tr = g.nz * rowTan_[size_t(kr)];
            const double tpr = tpSign * std::sqrt(std::max(0.0, g.r2 - tr * tr));
            const double s = (g.nx * tr - g.ny * tpr) / g.r2;
            const double co = (g.ny * tr + g.nx * tpr) / g.r2;
            const double ur = unwrapNear(std::atan2(s, co), u);
            const double fr = g.integral(tr, tpr);
            pieces.push_back(Piece{c, r, fr - f - zRow * (ur - u), ur - u});
            u = ur;
            f = fr;
            r += dz;
        } else if (colNext) {
            const double fc = g.integral(tc, tpc);
            pieces.push_back(Piece{c, r, fc - f - zRow * (uc - u), uc - u});
            u = uc;
            f = fc;
            c += du;
        } else {
            pieces.push_back(Piece{c, r, f1 - f - zRow * (u1 - u), u1 - u});
            return;
        }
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
    g.absNz = std::fabs(g.nz);
    const double fa = g.integral(g.t(a.sinU, a.cosU), g.tPrime(a.sinU, a.cosU));
    const double fb = g.integral(g.t(b.sinU, b.cosU), g.tPrime(b.sinU, b.cosU));
    if (g.r2 > 0.0) {
        // The circle's highest and lowest points, T = ±R, T' = 0, F = 0.
        const double r = std::sqrt(g.r2);
        for (const double sigma : {1.0, -1.0}) {
            const double um = unwrapNear(std::atan2(sigma * g.nx, sigma * g.ny), ua);
            if ((um - ua) * (ub - um) > 0.0) {
                const double zm = g.sign * sigma * r / std::sqrt(g.nz * g.nz + g.r2);
                arc(g, ua, a.z, fa, um, zm, 0.0, pieces);
                arc(g, um, zm, 0.0, ub, b.z, fb, pieces);
                return;
            }
        }
    }
    arc(g, ua, a.z, fa, ub, b.z, fb, pieces);
}

/// The pieces of the segment z = 1 (north) or -1 from longitude u0 to u1.
void CubeTexelMeans::polarSegment(double u0, double u1, bool north,
                                  std::vector<Piece>& pieces) const {
    if (u1 == u0)
        return;
    const int row = north ? height_ - 1 : 0;
    const double rise = (north ? 1.0 : -1.0) - rowZ_[size_t(row)];
    const int du = u1 > u0 ? 1 : -1;
    int c = columnOf(u0, du);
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

/// The mean over the texel with these corners, in order around it.
FloatPixel3<float> CubeTexelMeans::texelMean(const Corner corners[4],
                                             std::vector<Piece>& pieces) const {
    pieces.clear();
    // Walk the boundary from a corner that has a longitude, unwrapping as it
    // goes; a pole corner joins its meridian edges along the pole's line.
    const int first = corners[0].pole ? 1 : 0;
    const double uStart = corners[first].u;
    double u = uStart;
    for (int e = 0; e < 4; ++e) {
        const Corner& a = corners[(first + e) % 4];
        const Corner& b = corners[(first + e + 1) % 4];
        if (b.pole)
            continue;
        const double ub = unwrapNear(b.u, u);
        if (a.pole)
            polarSegment(u, ub, a.v[2] > 0.0, pieces);
        else
            greatCircleEdge(a, b, u, ub, pieces);
        u = ub;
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
        }
    }
    std::vector<Piece> pieces;
    for (int i = 0; i < size; ++i) {
        const Corner* top = &lines[size_t(i)];
        const Corner* bottom = &lines[size_t(size) + 1 + size_t(i)];
        const Corner corners[4] = {top[0], top[1], bottom[1], bottom[0]};
        row[i] = texelMean(corners, pieces);
    }
}

} // namespace lumImage
