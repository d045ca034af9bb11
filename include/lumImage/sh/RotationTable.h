// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rotation-matrix table: the real-basis rotation matrices of bands 0 to
// 20 for the rotation about +y by each polar sample angle theta_k = k pi/100.
//
// File format: whitespace-separated text tokens, line breaks without meaning.
// For each band l = 0 ... 20, for each sample k = 0 ... 99: two header
// integers, l and k, then the (2l+1)^2 numbers of the band-l matrix,
// row-major, row m1 = -l ... l outer, column m2 = -l ... l inner. A complete
// file holds 2,100 headers and 1,234,100 numbers. The reader checks that
// every header names its block and that every block is the rotation below
// (to 1e-6, so that a table printed with 8 significant digits passes).
//
// Entry (l, m1, m2, k) is the matrix d with
//     Y(l, m1)(R(theta_k) w) = sum over m2 of d(m1, m2) Y(l, m2)(w)
// for the orthonormal real basis Y (Condon-Shortley phase, exact sqrt 2), where
// R(theta) is the right-handed rotation about +y that turns +z toward +x. For
// band 1 the block is (1, 0, 0; 0, cos, sin; 0, -sin, cos).
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Progress.h>

#include <string>

namespace lumImage {

/// Loads the rotation table from the text file `path` unless one is loaded
/// (then returns true at once, touching neither file nor progress). Reports
/// progress 0.0, 0.1, ... 1.0 and a final 1.0. Returns false, with
/// "Failed to load spherical harmonic matrix file <path>." on standard output,
/// when the file cannot be opened or is not a complete, well-formed table (a
/// second line then gives the reason); no table is kept in that case.
LUM_API bool initializeReflectance(const char* path, lumUtil::Progress* progress);

/// initializeReflectance that also gives the reason of a failure in `reason`
/// (one line, without the file name: which header, number or block of which
/// band and polar sample is wrong); empty on success, when a table was
/// already loaded, and when the file cannot be opened.
LUM_API bool initializeReflectance(const char* path, lumUtil::Progress* progress,
                                   std::string* reason);

/// Frees the rotation table; harmless when none is loaded.
LUM_API void finalizeReflectance();

/// Whether a rotation table is loaded.
LUM_API bool isReflectanceInitialized();

/// Computes the complete rotation table and writes it to `path` in the format
/// above, each number as the shortest text that reads back as exactly the
/// computed double (no "-0"). The file is written under a temporary name
/// beside `path` and renamed when complete, so an interrupted write never
/// leaves a partial table. Progress runs from 0 to 1. Returns false when the
/// file cannot be written (nothing is left behind then).
LUM_API bool writeRotationTable(const char* path, lumUtil::Progress* progress);

} // namespace lumImage
