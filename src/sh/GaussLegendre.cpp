// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "sh/GaussLegendre.h"

#include <lumImage/host/MathConstants.h>

#include <cmath>

namespace lumImage {
namespace sh {

GaussLegendreRule gaussLegendreRule(int n) {
    GaussLegendreRule rule;
    rule.x.resize(size_t(n));
    rule.w.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        // Newton from the Chebyshev guess; dp ends as P_n'(t) at the root.
        double t = std::cos(numbers::kPi * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = t;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (t * p1 - p0) / (t * t - 1.0);
            const double step = p1 / dp;
            t -= step;
            if (std::fabs(step) < 1e-16)
                break;
        }
        rule.x[size_t(i)] = t;
        rule.w[size_t(i)] = 2.0 / ((1.0 - t * t) * dp * dp);
    }
    return rule;
}

} // namespace sh
} // namespace lumImage
