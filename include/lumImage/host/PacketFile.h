// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Packet writers and reader for the raster types: images and irradiance
// records.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/PacketContext.h>

namespace packetFile {

/// Stores `image` outside the values of the current sub-packet, so that a
/// reference to it written afterwards with writeReference(image, 0) resolves,
/// on reading, to an equal image (pixel type, size, wrap flags and pixel bytes).
/// Accepts null and stores nothing for it; a reader reads nothing at this
/// position.
LUM_API void writeImage(ioWriteContext& context, const lumImage::Image* image);

/// Writes one irradiance record at the current position: the 48 doubles of the
/// red, green and blue matrices, row 0 first, bit for bit.
LUM_API void writeIrradiance(ioWriteContext& context, const lumImage::Irradiance& irradiance);

/// Reads one irradiance record written by writeIrradiance. On a context that is
/// or goes into the error state, `irradiance` keeps what it held.
LUM_API void readIrradiance(ioReadContext& context, lumImage::Irradiance& irradiance);

} // namespace packetFile
