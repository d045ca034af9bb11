// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/diag/Dump.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/sh/SHBasis.h>
#include <lumImage/sh/SHContext.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using lumImage::FloatPixel3;
using lumImage::SHCoeffs10;
using lumImage::TypedImage;

namespace {

using lumImage::numbers::kPi;
using lumImage::numbers::kTwoPi;

using SHRM = TypedImage<SHCoeffs10>;

// Closes the file when the writer returns.
struct File {
    std::FILE* f;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {}
    ~File() {
        if (f)
            std::fclose(f);
    }
};

inline unsigned char toByte(double v) {
    if (!(v >= 0.0)) // negative or NaN
        v = 0.0;
    if (v > 255.0)
        v = 255.0;
    return static_cast<unsigned char>(int(v));
}

bool usable(const SHRM& shrm) {
    return shrm.pixels && shrm.width >= 2 && shrm.height >= 2;
}

// Polar and azimuth sample positions of a direction on the 200 x 100 grid.
void samplePosition(double x, double y, double z, double& t, double& s) {
    if (z < -1.0)
        z = -1.0;
    if (z > 1.0)
        z = 1.0;
    double phi = std::atan2(y, x);
    if (phi < 0.0)
        phi += kTwoPi;
    t = std::acos(z) / kPi * 100.0;
    s = phi / kTwoPi * 200.0;
    // A NaN component gives no position: read at the pole instead of at an
    // index outside every table.
    if (!(t >= 0.0))
        t = 0.0;
    if (!(s >= 0.0))
        s = 0.0;
}

// The view direction with z clamped, and its sample position with t above
// 99 and s above 199 pulled to the last interpolation position.
struct View {
    double d[3];
    double t, s;
    explicit View(const double* dir) {
        d[0] = dir[0];
        d[1] = dir[1];
        d[2] = dir[2] < -1.0 ? -1.0 : (dir[2] > 1.0 ? 1.0 : dir[2]);
        samplePosition(d[0], d[1], d[2], t, s);
        if (t > 99.0)
            t = 98.9999;
        if (s > 199.0)
            s = 198.9999;
    }
};

// Basis values Y(p, q) at one position for bands 0 ... 10.
void basisAt(double t, double s, double (&basis)[121]) {
    const lumImage::SHBasisTables& tables = lumImage::shBasisTables();
    for (int p = 0; p <= 10; ++p)
        for (int q = -p; q <= p; ++q)
            basis[lumImage::coeffIndex(p, q)] = tables.evaluateRealSH(p, q, t, s);
}

const SHCoeffs10& record(const SHRM& shrm, int row, int column) {
    return shrm.pixels[size_t(row) * size_t(shrm.width) + size_t(column)];
}

// Coefficient c of the record bilinearly interpolated at (t, s) (row,
// column); t and s must leave their lower neighbours inside the map. At a
// position exactly on the last row or column the far neighbour has weight 0
// and is taken from that row or column, not read past the map.
FloatPixel3<double> bilinear(const SHRM& shrm, double t, double s, int c) {
    const int i = int(t), j = int(s);
    const double ft = t - i, fs = s - j;
    const int i1 = i + 1 < shrm.height ? i + 1 : i;
    const int j1 = j + 1 < shrm.width ? j + 1 : j;
    const FloatPixel3<double>& c00 = record(shrm, i, j).coeffs[c];
    const FloatPixel3<double>& c10 = record(shrm, i1, j).coeffs[c];
    const FloatPixel3<double>& c01 = record(shrm, i, j1).coeffs[c];
    const FloatPixel3<double>& c11 = record(shrm, i1, j1).coeffs[c];
    const double w00 = (1.0 - ft) * (1.0 - fs), w10 = ft * (1.0 - fs), w01 = (1.0 - ft) * fs,
                 w11 = ft * fs;
    return FloatPixel3<double>(w00 * c00.r + w10 * c10.r + w01 * c01.r + w11 * c11.r,
                               w00 * c00.g + w10 * c10.g + w01 * c01.g + w11 * c11.g,
                               w00 * c00.b + w10 * c10.b + w01 * c01.b + w11 * c11.b);
}

// The .shrm dump of `count` cells, bands 0 ... n: per channel a text line of
// the largest magnitudes times `scale`, then per cell, channel and
// coefficient the 16-bit code of C / M, high byte first. A coefficient whose
// maximum is zero encodes as C / M = 0. A negative n selects no coefficient:
// three empty header lines and no body.
void writeShrm(const std::string& path, const SHCoeffs10* cells, size_t count, int n,
               double scale) {
    File file(path);
    if (!file.f)
        return;
    const int coeffs = n < 0 ? 0 : (n + 1) * (n + 1);
    std::vector<double> maxima(size_t(coeffs) * 3, 0.0);
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < coeffs; ++k)
            for (int c = 0; c < 3; ++c) {
                const double v = std::fabs(cells[i].coeffs[k][c]);
                if (v > maxima[size_t(c * coeffs + k)])
                    maxima[size_t(c * coeffs + k)] = v;
            }
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < coeffs; ++k)
            std::fprintf(file.f, "%lf ", scale * maxima[size_t(c * coeffs + k)]);
        std::fprintf(file.f, "\n");
    }
    std::vector<unsigned char> body;
    body.reserve(size_t(coeffs) * 6);
    for (size_t i = 0; i < count; ++i) {
        body.clear();
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < coeffs; ++k) {
                const double m = maxima[size_t(c * coeffs + k)];
                const double ratio = m == 0.0 ? 0.0 : cells[i].coeffs[k][c] / m;
                const unsigned u = unsigned((ratio + 1.0) * 0.5 * 65535.999);
                body.push_back(static_cast<unsigned char>(u >> 8));
                body.push_back(static_cast<unsigned char>(u & 0xFF));
            }
        if (!body.empty())
            std::fwrite(body.data(), 1, body.size(), file.f);
    }
}

void writeHeader(std::FILE* f, int width, int height) {
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
}

// kJb and kSphere clamp the view position to [0, 98.9999] x [0, 198.9999];
// kSphereAll only pulls a position above 99 (199) back to 98.9999
// (198.9999), as dumpimage does.
enum class SphereKind { kJb, kSphere, kSphereAll };

// The mirror-sphere renderers: a 256 x 256 picture of a mirror ball seen
// along the view, each pixel the map evaluated for the view at the ball's
// reflection direction. `files` receives the running sums after bands
// 0 ... order (one file) or after every band (eleven files).
void renderSphere(const SHRM& shrm, const double* dir, int order, double scale, SphereKind kind,
                  const std::vector<std::string>& files) {
    // The reflection positions address the whole 200 x 100 grid.
    if (!usable(shrm) || shrm.width < 200 || shrm.height < 100)
        return;
    if (order > 10)
        order = 10;
    const bool perBand = files.size() > 1;
    std::vector<std::vector<unsigned char>> pictures(files.size(),
                                                     std::vector<unsigned char>(256 * 256 * 3, 0));

    double d[3] = {dir[0], dir[1], dir[2] < -1.0 ? -1.0 : (dir[2] > 1.0 ? 1.0 : dir[2])};
    double tv, sv;
    samplePosition(d[0], d[1], d[2], tv, sv);
    if (kind == SphereKind::kSphereAll) {
        if (tv > 99.0)
            tv = 98.9999;
        if (sv > 199.0)
            sv = 198.9999;
    } else {
        tv = tv < 0.0 ? 0.0 : (tv > 98.9999 ? 98.9999 : tv);
        sv = sv < 0.0 ? 0.0 : (sv > 198.9999 ? 198.9999 : sv);
    }
    double basis[121];
    basisAt(tv, sv, basis);

    const double thetaV = std::acos(d[2]);
    double phiV = std::atan2(d[1], d[0]);
    if (phiV < 0.0)
        phiV += kTwoPi;
    const double ea[3] = {-std::sin(phiV), std::cos(phiV), 0.0};
    const double eb[3] = {std::cos(phiV) * std::cos(thetaV), std::sin(phiV) * std::cos(thetaV),
                          -std::sin(thetaV)};
    const double rho = kind == SphereKind::kJb ? 127.5 : 96.5;

    for (int r = 0; r < 256; ++r) {
        for (int k = 0; k < 256; ++k) {
            const double a = (127.5 - r) / rho, b = (k - 127.5) / rho;
            if (a * a + b * b >= 1.0)
                continue;
            if (kind != SphereKind::kJb && (r < 31 || r > 224 || k < 31 || k > 224))
                continue;
            const double w = std::sqrt(1.0 - a * a - b * b);
            double n[3];
            for (int i = 0; i < 3; ++i)
                n[i] = b * eb[i] + a * ea[i] + w * d[i];
            const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            double R[3];
            for (int i = 0; i < 3; ++i)
                R[i] = 2.0 * nd * n[i] - d[i];
            if (std::fabs(R[2]) > 1.0)
                R[2] *= 0.999;
            R[2] = R[2] < -1.0 ? -1.0 : (R[2] > 1.0 ? 1.0 : R[2]);
            double tr, sr;
            samplePosition(R[0], R[1], R[2], tr, sr);
            tr = tr < 0.0 ? 0.0 : (tr > 98.9999 ? 98.9999 : tr);
            sr = sr < 0.0 ? 0.0 : (sr > 198.9999 ? 198.9999 : sr);

            double v[3] = {0.0, 0.0, 0.0};
            for (int p = 0; p <= order; ++p) {
                for (int q = -p; q <= p; ++q) {
                    const int c = lumImage::coeffIndex(p, q);
                    const FloatPixel3<double> C = bilinear(shrm, tr, sr, c);
                    for (int ch = 0; ch < 3; ++ch)
                        v[ch] += basis[c] * C[ch];
                }
                if (perBand || p == order) {
                    unsigned char* px = &pictures[perBand ? size_t(p) : 0][size_t(r * 256 + k) * 3];
                    for (int ch = 0; ch < 3; ++ch)
                        px[ch] = toByte(scale * v[ch]);
                }
            }
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        File file(files[i]);
        if (!file.f)
            continue;
        writeHeader(file.f, 256, 256);
        std::fwrite(pictures[i].data(), 1, pictures[i].size(), file.f);
    }
}

} // namespace

void dumpImage(const char* name, const TypedImage<FloatPixel3<float>>& image, bool scale) {
    if (!name)
        return;
    File file(std::string(name) + ".ppm");
    if (!file.f)
        return;
    writeHeader(file.f, image.width, image.height);
    if (!image.pixels)
        return;
    std::vector<unsigned char> row(size_t(image.width) * 3);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const FloatPixel3<float>& p = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
            for (int c = 0; c < 3; ++c) {
                double v = double(p[c]);
                if (scale)
                    v *= 255.0;
                row[size_t(x) * 3 + size_t(c)] = toByte(v);
            }
        }
        std::fwrite(row.data(), 1, row.size(), file.f);
    }
}

void printshrms(const char* name, const char*, int order, const SHRM& shrm, double scale) {
    if (!name || !usable(shrm))
        return;
    if (order > 10)
        order = 10;
    const std::string base(name);
    writeShrm(base + ".shrm", shrm.pixels, shrm.pixelCount(), 10, scale);

    // Cube faces of 64 x 64 cells, A running down the rows and B across.
    struct Face {
        const char* suffix;
        int axis[3];    // 0: constant, 1: A, 2: B
        double sign[3]; // constant value or sign of A / B
    };
    const Face faces[6] = {
        {"_nx", {0, 1, 2}, {-1, 1, 1}},  {"_px", {0, 1, 2}, {1, 1, -1}},
        {"_ny", {2, 0, 1}, {1, -1, 1}},  {"_py", {2, 0, 1}, {1, 1, -1}},
        {"_nz", {2, 1, 0}, {-1, 1, -1}}, {"_pz", {2, 1, 0}, {1, 1, 1}},
    };
    std::vector<SHCoeffs10> cells(64 * 64);
    const int H = shrm.height, W = shrm.width;
    for (const Face& face : faces) {
        for (int i = 0; i < 64; ++i) {
            for (int j = 0; j < 64; ++j) {
                const double A = (31.5 - i) / 31.5, B = (j - 31.5) / 31.5;
                double dir[3];
                for (int e = 0; e < 3; ++e)
                    dir[e] = face.axis[e] == 0   ? face.sign[e]
                             : face.axis[e] == 1 ? face.sign[e] * A
                                                 : face.sign[e] * B;
                // The polar angle is that of the direction itself: read off
                // the unit-length z, not the face's raw coordinate (which
                // would fold the z faces onto the pole and stretch the side
                // faces from pole to pole).
                const double length =
                    std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                double t, s;
                samplePosition(dir[0], dir[1], dir[2] / length, t, s);
                if (t > H - 1.0)
                    t = H - 1.0001;
                if (s > W - 1.0)
                    s = W - 1.0001;
                SHCoeffs10& cell = cells[size_t(i * 64 + j)];
                for (int c = 0; order >= 0 && c < (order + 1) * (order + 1); ++c)
                    cell.coeffs[c] = bilinear(shrm, t, s, c);
            }
        }
        writeShrm(base + face.suffix + ".shrm", cells.data(), cells.size(), order, scale);
    }
}

void dumpimage(const SHRM& shrm, const double* const dir, double scale) {
    if (!usable(shrm))
        return;
    File file("tmp.ppm");
    if (!file.f)
        return;
    const View view(dir);
    double basis[121];
    basisAt(view.t, view.s, basis);
    const lumImage::SHBasisTables& tables = lumImage::shBasisTables();
    writeHeader(file.f, 200, 100);
    std::vector<unsigned char> row(200 * 3);
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 200; ++j) {
            unsigned char* px = &row[size_t(j) * 3];
            px[0] = px[1] = px[2] = 0;
            const double n[3] = {tables.cosPhi[j] * tables.sinTheta[i],
                                 tables.sinPhi[j] * tables.sinTheta[i], tables.cosTheta[i]};
            const double d = n[0] * view.d[0] + n[1] * view.d[1] + n[2] * view.d[2];
            if (d < 0.0)
                continue;
            double R[3];
            for (int e = 0; e < 3; ++e)
                R[e] = 2.0 * d * n[e] - view.d[e];
            if (std::fabs(R[2]) > 1.0)
                R[2] *= 0.999;
            double tr, sr;
            samplePosition(R[0], R[1], R[2], tr, sr);
            if (tr > 99.0)
                tr = 99.0;
            if (sr > 199.0)
                sr = 199.0;
            const int ri = int(tr) < shrm.height ? int(tr) : shrm.height - 1;
            const int ci = int(sr) < shrm.width ? int(sr) : shrm.width - 1;
            const SHCoeffs10& rec = record(shrm, ri, ci);
            double v[3] = {0.0, 0.0, 0.0};
            for (int c = 0; c < 121; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    v[ch] += basis[c] * rec.coeffs[c][ch] * scale;
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = toByte(v[ch]);
        }
        std::fwrite(row.data(), 1, row.size(), file.f);
    }
}

void dumpimageref(const SHRM& shrm, const double* const dir, double scale) {
    if (!usable(shrm) || shrm.width < 200 || shrm.height < 100)
        return;
    File file("tmpref.ppm");
    if (!file.f)
        return;
    const View view(dir);
    double basis[121];
    basisAt(view.t, view.s, basis);
    writeHeader(file.f, 400, 100);
    std::vector<unsigned char> row(400 * 3);
    const double half = scale * 0.5;
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 400; ++k) {
            const int j0 = k / 2;
            const int j1 = (k % 2 == 1 && j0 < 199) ? j0 + 1 : j0;
            const SHCoeffs10& a = record(shrm, i, j0);
            const SHCoeffs10& b = record(shrm, i, j1);
            double v[3] = {0.0, 0.0, 0.0};
            for (int c = 0; c < 121; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    v[ch] += basis[c] * (a.coeffs[c][ch] + b.coeffs[c][ch]) * half;
            for (int ch = 0; ch < 3; ++ch)
                row[size_t(k) * 3 + size_t(ch)] = toByte(v[ch]);
        }
        std::fwrite(row.data(), 1, row.size(), file.f);
    }
}

void dumpjbsphere(const SHRM& shrm, const double* const dir, int order, double scale) {
    renderSphere(shrm, dir, order, scale, SphereKind::kJb, {"tmpjbsphere.ppm"});
}

void dumpimagesphere(const double (*)[100][100][200], const double (*)[21][41],
                     const double (*)[21][21][21], const SHRM& shrm, const double* const dir,
                     int mode, int, double scale) {
    renderSphere(shrm, dir, 10, scale, SphereKind::kSphere,
                 {mode != 0 ? "tmp3D.ppm" : "tmpfreq.ppm"});
}

void dumpimagesphereall(const double (*)[100][100][200], const double (*)[21][41],
                        const double (*)[21][21][21], const SHRM& shrm, const double* const dir,
                        int mode, int, double scale) {
    std::vector<std::string> files;
    for (int p = 0; p <= 10; ++p)
        files.push_back(std::string(mode != 0 ? "tmp3D" : "tmpfreq") + std::to_string(p) + ".ppm");
    renderSphere(shrm, dir, 10, scale, SphereKind::kSphereAll, files);
}
