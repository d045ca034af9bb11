// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rotation-table reader and the computation behind the writer, for the
// library, its tests, benchmarks and fuzz harness.
#pragma once

#include <lumImage/host/Progress.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumImage {
namespace sh {

/// Numbers in a complete table file (headers not counted).
constexpr long kRotationTableValues = 1234100;

/// The largest file a table can be: its 2,100 header pairs and 1,234,100
/// numbers at 64 bytes each, separators included (a double's text with 17
/// significant digits and an exponent takes 24). A larger file is refused
/// before it is read.
constexpr unsigned long long kLargestRotationTableBytes = (2ULL * 2100 + 1234100) * 64;

/// Parses a whole table text of `length` bytes into `table` (the
/// block laid out by rotationIndex; only entries with |m1|, |m2| <= l are written).
/// Progress l/20 is reported before every even band l and 1.0 at the end.
/// Returns false with a reason when a header is not the band and polar sample
/// of its block, a token is not a number, a value is not finite, the text ends
/// before the last number, or a block is not the rotation of its band and
/// sample (the reason names both).
bool parseRotationTable(double* table, const char* text, size_t length, lumUtil::Progress* progress,
                        std::string* reason);

/// Reads the file at `path` into memory and parses it with
/// parseRotationTable. Returns false when the file cannot be opened (the
/// reason is then empty), cannot be read, is larger than
/// kLargestRotationTableBytes, or is not a complete table.
bool readRotationTable(double* table, const char* path, lumUtil::Progress* progress,
                       std::string* reason);

/// The real-basis rotation matrices of bands 0 ... maxBand for the rotation
/// about +y by theta (turning +z toward +x): bands[l] holds the (2l+1)^2
/// entries d(m1, m2), row m1 = -l ... l outer, with
/// Y(l, m1)(R w) = sum over m2 of d(m1, m2) Y(l, m2)(w).
void computeRotationBlocks(double theta, int maxBand, std::vector<std::vector<double>>& bands);

} // namespace sh
} // namespace lumImage
