// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The one way library code prints: a formatted text, split into lines, each
// handed to the host's message handler (include/lumImage/host/Message.h).
#pragma once

#include <lumImage/host/Message.h>

namespace lumUtil {

/// Formats like printf and sends every line of the text to the current
/// message handler (standard output by default). A final newline ends the
/// last line; it does not make an empty one.
void postMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace lumUtil
