// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

/// Marks a declaration as part of the exported interface. The library is built
/// with hidden visibility; only what carries this macro is visible to a host.
#if defined(_WIN32)
#if defined(LUMIMAGE_BUILDING)
#define LUM_API __declspec(dllexport)
#else
#define LUM_API __declspec(dllimport)
#endif
#else
#define LUM_API __attribute__((visibility("default")))
#endif
