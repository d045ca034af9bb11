// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

namespace lumUtil {

/// Receives the fraction done, 0 to 1, of a long computation. Callers derive
/// from it to observe progress; the base ignores every value.
class LUM_API Progress {
public:
    virtual ~Progress();
    virtual void set(double fraction);
};

} // namespace lumUtil
