// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Diagnostic dump writers. None reports errors: a file that cannot be opened
// is skipped. Images are written as binary PPM ("P6"), reflection maps in the
// .shrm dump format (a text header of per-coefficient maxima, then 16-bit
// codes high byte first). The renderers write fixed file names in the current
// directory and read the sampled tables, which an earlier spherical-harmonic
// computation must have set up.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/image/FixedOrderSphericalHarmonics.h>
#include <lumImage/image/PixelTypes.h>
#include <lumImage/image/TypedImage.h>

/// Writes `name`.ppm: rows from the last to the first, each channel times
/// 255 when `scale` is true, clamped to [0, 255] and truncated.
LUM_API void dumpImage(const char* name,
                       const lumImage::TypedImage<lumImage::FloatPixel3<float>>& image, bool scale);

/// Writes `name`.shrm (the map's own pixels, bands 0 ... 10) and six cube-face
/// dumps `name`_nx/px/ny/py/nz/pz.shrm of 64 x 64 interpolated cells, bands
/// 0 ... order (order <= 10). The second argument is not used.
LUM_API void printshrms(const char* name, const char* unused, int order,
                        const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm, double scale);

/// Writes tmp.ppm (200 x 100): the map seen by a mirror in every pixel's
/// direction for the view `dir`.
LUM_API void dumpimage(const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm,
                       const double* const dir, double scale);

/// Writes tmpref.ppm (400 x 100): the map evaluated for `dir`, columns
/// doubled with the mean of neighbouring pixels.
LUM_API void dumpimageref(const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm,
                          const double* const dir, double scale);

/// Writes tmpjbsphere.ppm (256 x 256): a mirror sphere seen along `dir`,
/// bands 0 ... order.
LUM_API void dumpjbsphere(const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm,
                          const double* const dir, int order, double scale);

/// Writes tmp3D.ppm (mode non-zero) or tmpfreq.ppm (mode 0): a mirror sphere
/// seen along `dir`, bands 0 ... 10. The table pointers and the int after the
/// mode are not used.
LUM_API void dumpimagesphere(const double (*brdfSamples)[100][100][200],
                             const double (*lightCoeffs)[21][41],
                             const double (*brdfCoeffs)[21][21][21],
                             const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm,
                             const double* const dir, int mode, int unused, double scale);

/// As dumpimagesphere, band by band: eleven files tmp3D<p>.ppm or
/// tmpfreq<p>.ppm, file p holding the sum over bands 0 ... p.
LUM_API void dumpimagesphereall(const double (*brdfSamples)[100][100][200],
                                const double (*lightCoeffs)[21][41],
                                const double (*brdfCoeffs)[21][21][21],
                                const lumImage::TypedImage<lumImage::SHCoeffs10>& shrm,
                                const double* const dir, int mode, int unused, double scale);
