// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Packet writer and reader for irradiance records. Images are stored with
// packetFile::writeImage, declared beside the pixel types in
// <lumImage/image/ImagePacket.h>.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/PacketContext.h>

namespace packetFile {

/// Writes one irradiance record at the current position: the 48 doubles of the
/// red, green and blue matrices, row 0 first, bit for bit.
LUM_API void writeIrradiance(ioWriteContext& context, const lumImage::Irradiance& irradiance);

/// Reads one irradiance record written by writeIrradiance. On a context that is
/// or goes into the error state, `irradiance` keeps what it held.
LUM_API void readIrradiance(ioReadContext& context, lumImage::Irradiance& irradiance);

} // namespace packetFile
