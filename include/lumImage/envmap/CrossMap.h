// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

/// Cube-map layout: six square faces unfolded into a cross of cells, 3 x 4
/// cells for the vertical cross and 4 x 3 for the horizontal one. Cell columns
/// count from u = 0 and cell rows from v = 0. The vertical cross, cell row 0
/// first:
///
///     row 0:   .   +Y(5)  .      face 5 is turned by half a turn
///     row 1:   .   -Z(2)  .
///     row 2:  +X(1) -Y(4) -X(0)
///     row 3:   .   +Z(3)  .
///
/// The horizontal cross puts each face in the cell whose column and row are
/// the vertical cross's row and column; faces keep their orientation.
/// Within a cell (s, t) in [0, 1) and a = 2s - 1, b = 2t - 1; the faces show,
/// before normalising: 0 (-1, a, b), 1 (1, -a, b), 2 (-a, -b, -1),
/// 3 (-a, b, 1), 4 (-a, -1, b), 5 (a, 1, b) (face 5 with s, t taken as
/// 1 - s, 1 - t).
class LUM_API CrossMap : public EnvironmentMap {
public:
    /// A cross of faceWidth x faceHeight faces.
    CrossMap(int faceWidth, int faceHeight, bool horizontal);
    /// A cross of square faces.
    CrossMap(int faceSize, bool horizontal);
    CrossMap(const CrossMap& other);

    /// Map coordinates to a face and in-face coordinates. Writes s and t in
    /// every case; returns false (face -1) for an empty cell or a point
    /// outside [0, 1) x [0, 1).
    bool crossToCube(float u, float v, int& face, float& s, float& t) const;
    /// In-face coordinates of face 0 ... 5 to map coordinates (the inverse of
    /// crossToCube, face 5's half turn included). Other faces give (0, 0).
    void cubeToCross(float s, float t, int face, float& u, float& v) const;
    /// Copies face faceIndex (0 ... 5) of the image `cross` (laid out as this
    /// map says) into `face`, sized to one cell; face 5 comes out turned back
    /// to the orientation of the other five. Does nothing when the size of
    /// `cross` does not divide into cells, when the pixel types differ, or for
    /// a face index outside 0 ... 5. `cross` and `face` may be the same image.
    void copyFace(const Image& cross, Image& face, int faceIndex) const;

    bool isValidCoord(float u, float v) const override;
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir, float& solidAngle,
                    bool wantSolidAngle) const override;
    bool coordToDir(float u, float v, lumLinear::VectorFlt& dir) const override;
    /// Any non-zero direction; the zero vector gives (0, 0).
    void dirToCoord(const lumLinear::VectorFlt& dir, float& u, float& v) const override;

    /// 4 x 3 cells when true, 3 x 4 when false.
    bool horizontal;
    /// Cell column of each face.
    const int32_t* xOffset;
    /// Cell row of each face.
    const int32_t* yOffset;
    /// Solid angle of a pixel at a face centre: 4 / (faceWidth faceHeight). A
    /// pixel at (a, b) covers omegaFactor / (1 + a^2 + b^2)^(3/2), so the
    /// pixels of the six faces sum to 4 pi.
    float omegaFactor;

private:
    void setupOffset();
    void computeOmegaFactor(int faceWidth, int faceHeight);
};

} // namespace lumImage
