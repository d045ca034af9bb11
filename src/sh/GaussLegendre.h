// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The Gauss-Legendre rule, for the integrals over the cosine of a polar angle
// (lobe band scales, lobe energies) and the tests' sphere quadratures.
#pragma once

#include <vector>

namespace lumImage {
namespace sh {

/// The n-point Gauss-Legendre rule on [-1, 1]: the nodes x_i are the roots
/// of P_n, and sum w_i f(x_i) = int_{-1}^{1} f(x) dx exactly for every
/// polynomial f of degree below 2n (up to the rounding of the nodes and
/// weights, a few units in the last place). Nodes run from near +1 down to
/// near -1: x_i is Newton's method on P_n from cos(pi (i + 3/4) / (n + 1/2)),
/// iterated until a step is below 1e-16, and w_i = 2 / ((1 - x_i^2) P_n'(x_i)^2).
struct GaussLegendreRule {
    std::vector<double> x, w;
};

/// The rule of n >= 1 nodes, computed on each call (callers that use one
/// rule often keep it).
GaussLegendreRule gaussLegendreRule(int n);

} // namespace sh
} // namespace lumImage
