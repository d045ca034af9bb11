// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Images in packet files. A packet stores each image once, outside its value
// stream; a reference written afterwards names it, and a reader hands back an
// equal image of the same pixel type, which it creates through the pixel
// types registered with registerImageTypes.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/PacketContext.h>

namespace packetFile {

/// Stores `image` outside the values of the current sub-packet, so that a
/// reference to it written afterwards with writeReference(image, 0) resolves,
/// on reading, to an equal image (pixel type, size, wrap flags and pixel bytes).
/// Accepts null and stores nothing for it; a reader reads nothing at this
/// position.
LUM_API void writeImage(ioWriteContext& context, const lumImage::Image* image);

/// Lets packet readers (ioFileReadContext) create images of the library's
/// pixel types: the host layer, where the readers are, cannot name them, so a
/// reader makes the images its references name through the factory this
/// installs. Call it before reading a reference to an image;
/// ImageBasedLighting::readSubPacket does. Cheap, safe from any thread, and
/// idempotent: every call installs the same factory.
LUM_API void registerImageTypes();

} // namespace packetFile
