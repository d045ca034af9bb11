// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The packet file format behind ioFileWriteContext and ioFileReadContext. The
// layout is documented in PacketContext.h; "PacketCodec.h" holds the pieces
// both sides share (tags, sizes, CRC-32).
#include "host/PacketCodec.h"

#include <lumImage/host/File.h>
#include <lumImage/host/PacketContext.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace packetCodec;

// Stores typed values and images in a checksummed binary file and reads them back. The writer
// sends image records straight to the file but gathers tagged values in memory, so close() must
// run to append them with the trailer and CRC. The reader checks up front: load() verifies length,
// checksum and bounds, parseImages() notes where each image lies, and checkValues() walks the
// values. The read calls then just step a position through the bytes, in the order and with the
// types that were written. Both sides keep their first error and ignore later calls, so a caller
// can check once at the end.
ioWriteContext::~ioWriteContext() = default;
ioReadContext::~ioReadContext() = default;

// The base version ignores the reason; a context that has an error state overrides this to record
// it, as ioFileReadContext does.
void ioReadContext::refuse(const char*) {}

// A context that cannot tell whether values remain answers false, so a loop on this call ends at
// once instead of reading too far.
bool ioReadContext::hasMoreValues() const {
    return false;
}

namespace {

// Shifting the value out byte by byte, lowest first, gives the order getU32 expects: 0x01020304 is
// appended as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes that are already in the buffer; the caller guarantees that at + 4 does not
// exceed its size.
void patchU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Wording for the type mismatch message in take(), which puts these phrases after "expected" and
// "found"; hence the articles.
const char* tagName(uint8_t tag) {
    switch (tag) {
    case kTagBool:
        return "a bool";
    case kTagInt:
        return "an int";
    case kTagDouble:
        return "a double";
    case kTagReference:
        return "a reference";
    case kTagSubPacket:
        return "a sub-packet";
    default:
        return "an unknown value";
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Writer

ioFileWriteContext::ioFileWriteContext(const char* path) {
    // After this failure no file object is created here. Later calls stop at their ok() test
    // before they would use file_.
    if (!path || !*path) {
        fail(packetFile::kIOError, "Cannot write a packet file: no file name given.");
        return;
    }
    owned_ = std::make_unique<lumOS::AtomicOutputFile>(path);
    file_ = owned_.get();
    writeHeader();
}

// The caller keeps ownership: owned_ stays empty, so close() neither commits nor discards this
// file. The file has to outlive the writing, since writeRaw() goes through the plain pointer.
ioFileWriteContext::ioFileWriteContext(lumOS::AtomicOutputFile& file) : file_(&file) {
    writeHeader();
}

void ioFileWriteContext::writeHeader() {
    if (!file_->ok()) {
        fail(packetFile::kIOError, file_->error());
        return;
    }
    // The header is 16 bytes: 8 of magic, 4 of version and 4 of flags. The flags are zero, and
    // load() refuses a file where they are not.
    std::vector<uint8_t> header(kMagic, kMagic + sizeof(kMagic));
    putU32(header, kVersion);
    putU32(header, 0);
    writeRaw(header.data(), header.size());
}

// An owned AtomicOutputFile removes the temporary unless close() committed it.
ioFileWriteContext::~ioFileWriteContext() = default;

// Keeps the first error, since later ones are usually its consequences. The message goes through
// "%s" because it can contain a file name, and a percent sign in that must not be taken as a
// format.
void ioFileWriteContext::fail(int code, const std::string& message) {
    if (ok())
        error_ = lumUtil::Error(code, "%s", message.c_str());
}

// All output passes through here so that crc_ and written_ match what the file accepted. The
// offsets and the checksum in the trailer are taken from these two. A count of zero returns early,
// so the data pointer of an empty image or an empty value list is not touched.
void ioFileWriteContext::writeRaw(const void* bytes, size_t count) {
    if (!ok() || count == 0)
        return;
    if (!file_->write(bytes, count)) {
        fail(packetFile::kIOError, file_->error());
        return;
    }
    crc_ = crc32Update(crc_, bytes, count);
    written_ += count;
}

void ioFileWriteContext::putTag(uint8_t tag) {
    values_.push_back(tag);
}

void ioFileWriteContext::startSubPacket() {
    if (!ok())
        return;
    // With 64 already open, a 65th is refused. checkValues() counts the packet itself as depth 0
    // and accepts depth 64, so both sides share the same limit.
    if (openSubPackets_.size() >= size_t(kMaxDepth)) {
        // A reader refuses deeper files, so the file would not open again.
        fail(packetFile::kWrongUse, "startSubPacket: sub-packets nested more than " +
                                        std::to_string(kMaxDepth) + " deep.");
        return;
    }
    putTag(kTagSubPacket);
    // Remembers where the length field begins, not the tag before it. Offsets are kept rather than
    // pointers because values_ may reallocate as it grows.
    openSubPackets_.push_back(values_.size());
    putU32(values_, 0); // patched by endSubPacket
}

void ioFileWriteContext::endSubPacket() {
    if (!ok())
        return;
    if (openSubPackets_.empty()) {
        fail(packetFile::kWrongUse, "endSubPacket without a matching startSubPacket.");
        return;
    }
    const size_t at = openSubPackets_.back();
    openSubPackets_.pop_back();
    // The length counts the content after the 4-byte field. For a sub-packet at the start of the
    // stream that holds one int, the field is at 1 and the buffer has 1 + 4 + 5 = 10 bytes, so the
    // length is 10 - (1 + 4) = 5. Nested sub-packets count with their tags and length fields.
    const uint64_t length = values_.size() - (at + 4);
    if (length > 0xFFFFFFFFull) {
        fail(packetFile::kWrongUse, "A sub-packet holds more than 4 GiB of values.");
        return;
    }
    patchU32(values_, at, uint32_t(length));
}

void ioFileWriteContext::writeBool(bool value) {
    if (!ok())
        return;
    putTag(kTagBool);
    values_.push_back(value ? 1 : 0);
}

void ioFileWriteContext::writeInt(int value) {
    if (!ok())
        return;
    putTag(kTagInt);
    // The conversion to unsigned keeps the two's complement bits, so -1 is stored as four FF bytes
    // and readInt() turns them back into -1.
    putU32(values_, uint32_t(value));
}

void ioFileWriteContext::writeDouble(double value) {
    if (!ok())
        return;
    // Copies the bit pattern instead of converting the number, so the value returns exactly,
    // including -0.0 and infinities.
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    putTag(kTagDouble);
    putU64(values_, bits);
}

// Stores a number in place of the pointer: the id that storeImage() gave the image, or 0 for null.
// The image must therefore be stored before the first reference to it. A non-null object of
// another kind fails, as there is no table of ids for it.
void ioFileWriteContext::writeReference(const void* object, int kind) {
    if (!ok())
        return;
    uint32_t id = 0;
    if (object) {
        const auto it =
            kind == packetFile::kImageReference ? imageIds_.find(object) : imageIds_.end();
        if (it == imageIds_.end()) {
            fail(packetFile::kWrongUse,
                 "writeReference: the object was not stored in the packet before "
                 "(images are stored with packetFile::writeImage).");
            return;
        }
        id = it->second;
    }
    putTag(kTagReference);
    putU32(values_, uint32_t(kind));
    putU32(values_, id);
}

void ioFileWriteContext::storeImage(const lumImage::Image& image) {
    // Images are recognised by address. Storing the same one again writes nothing, and references
    // to it share one record, which holds the pixels as they were at the first call.
    if (!ok() || imageIds_.count(&image))
        return;
    const bool knownType = image.pixelType >= 0 && image.pixelType < lumImage::kNumPixelTypes;
    // The reader creates the image by its type and expects that type's pixel
    // size, so an image whose class does not match its type id is refused.
    const size_t typeSize = knownType ? kPixelBytes[image.pixelType] : 0;
    const uint64_t pixelBytes = knownType ? imageByteCount(image) : 0;
    // The size comparison comes after the type test, since an unknown type has typeSize 0 and must
    // not reach the division by typeSize below. An image without pixels may have a null array; one
    // with pixels may not.
    if (image.width < 0 || image.height < 0 || !knownType || typeSize != image.pixelSize() ||
        (pixelBytes != 0 && image.data() == nullptr)) {
        fail(packetFile::kWrongUse, "writeImage: the image has no valid pixel array.");
        return;
    }
    if (!pixelsAreSound(image.pixelType, image.data(), pixelBytes / typeSize)) {
        // The reader refuses such records, so the file would not open again.
        fail(packetFile::kWrongUse,
             "writeImage: coefficient records that are not of order 10 with 121 coefficients.");
        return;
    }
    // The id is taken after the checks, so a refused image uses up no number. parseImages()
    // depends on this: it expects the ids 1, 2, 3 and so on without a gap.
    const uint32_t id = ++imageCount_;
    // The fields add up to kImageRecordSize: four 32-bit numbers (16), two wrap bytes, two zero
    // bytes and the 64-bit pixel byte count make 28. A 4 x 2 kFloat image follows with 4 * 2 * 4 =
    // 32 bytes, so it takes 60 in the file.
    std::vector<uint8_t> record;
    putU32(record, id);
    putU32(record, uint32_t(image.pixelType));
    putU32(record, uint32_t(image.width));
    putU32(record, uint32_t(image.height));
    record.push_back(image.wrapU ? 1 : 0);
    record.push_back(image.wrapV ? 1 : 0);
    record.push_back(0);
    record.push_back(0);
    putU64(record, pixelBytes);
    writeRaw(record.data(), record.size());
    // Pixels go to the file at once while values wait in values_. This is why the images lie
    // before the value stream, and why they need not be held in memory until close().
    writeRaw(image.data(), size_t(pixelBytes));
    if (ok())
        imageIds_[&image] = id;
}

// Appends the values, the trailer and the checksum, then commits the file if this context owns it.
// A second call writes nothing and returns the first result. After an earlier error the writing
// steps do nothing, and an owned file is discarded.
bool ioFileWriteContext::close() {
    if (closed_)
        return closeResult_;
    closed_ = true;
    if (ok() && !openSubPackets_.empty())
        fail(packetFile::kWrongUse,
             "close: " + std::to_string(openSubPackets_.size()) + " sub-packet(s) left open.");
    // Taken before the values go out, because written_ moves on with them. At this point it is the
    // end of the last image, or 16 when there are none.
    const uint64_t valueOffset = written_;
    writeRaw(values_.data(), values_.size());
    std::vector<uint8_t> trailer;
    putU64(trailer, valueOffset);
    putU64(trailer, values_.size());
    putU32(trailer, imageCount_);
    putU32(trailer, 0);
    // The length of the finished file: written_ now covers header, images and values, and
    // kTrailerSize adds the trailer with its CRC. A packet with a single int has 16 + 5 + 44 = 65
    // bytes.
    putU64(trailer, written_ + kTrailerSize);
    trailer.insert(trailer.end(), kEndMarker, kEndMarker + sizeof(kEndMarker));
    writeRaw(trailer.data(), trailer.size());
    // The checksum covers everything written so far, including the first 40 trailer bytes. Its own
    // four bytes lie outside it, which is why load() sums up to size - 4.
    const uint32_t crc = crc_;
    std::vector<uint8_t> sum;
    putU32(sum, crc);
    writeRaw(sum.data(), sum.size());

    // A caller's file is the caller's to commit or to drop.
    if (ok() && owned_ && !owned_->commit())
        fail(packetFile::kIOError, owned_->error());
    if (!ok()) {
        if (owned_)
            owned_->discard();
        return closeResult_ = false;
    }
    return closeResult_ = true;
}

// ---------------------------------------------------------------------------
// Reader

ioFileReadContext::ioFileReadContext(const char* path) : path_(path ? path : "") {
    // On failure the data read or parsed so far is dropped. The read calls test ok() before they
    // use any of it.
    load();
    if (!ok()) {
        bytes_.clear();
        records_.clear();
        images_.clear();
    }
}

ioFileReadContext::~ioFileReadContext() = default;

// Lets the code that interprets the values reject a file whose format is intact. The reason
// continues a sentence after the quoted file name and gets its full stop here, so it should bring
// neither.
void ioFileReadContext::refuse(const char* reason) {
    fail(packetFile::kRefused, "\"" + path_ + "\" " + (reason ? reason : "is refused") + ".");
}

void ioFileReadContext::fail(int code, const std::string& message) {
    if (ok())
        error_ = lumUtil::Error(code, "%s", message.c_str());
}

void ioFileReadContext::load() {
    // Only a regular file is read, and no more than it held when opened: a
    // FIFO or a device is refused at once instead of blocking or reading on.
    // The magic and the length the trailer declares are checked before the
    // rest is read, so that a large file of another kind is not read whole.
    const std::string what = "\"" + path_ + "\"";
    std::string failure;
    std::vector<uint8_t> head;
    uint64_t fileSize = 0;
    if (!lumOS::readFileRange(path_, 0, kHeaderSize, head, fileSize, failure)) {
        fail(packetFile::kIOError, failure);
        return;
    }
    if (head.size() < sizeof(kMagic) || std::memcmp(head.data(), kMagic, sizeof(kMagic)) != 0) {
        fail(packetFile::kNotAPacketFile, what + " is not a packet file.");
        return;
    }
    // A shorter file has no room for a trailer, and the subtraction below would wrap. It skips the
    // early checks and is reported as truncated after the whole read.
    if (fileSize >= kHeaderSize + kTrailerSize) {
        std::vector<uint8_t> tail;
        uint64_t again = 0;
        if (!lumOS::readFileRange(path_, fileSize - kTrailerSize, kTrailerSize, tail, again,
                                  failure)) {
            fail(packetFile::kIOError, failure);
            return;
        }
        // The last 12 bytes are the 8-byte end marker and the 4-byte CRC. The declared length is
        // trusted for a message only if the marker is there; otherwise the check after the whole
        // read reports the missing marker.
        const bool ended = tail.size() == kTrailerSize &&
                           std::memcmp(tail.data() + kTrailerSize - 4 - sizeof(kEndMarker),
                                       kEndMarker, sizeof(kEndMarker)) == 0;
        if (ended && getU64(tail.data() + 24) != fileSize) {
            fail(packetFile::kTruncated, what + " has lost or gained bytes: it holds " +
                                             std::to_string(fileSize) + " of " +
                                             std::to_string(getU64(tail.data() + 24)) + " bytes.");
            return;
        }
        // The checksum as a stream, a piece at a time, before the file is
        // held whole: a damaged file costs no more memory than a piece,
        // whatever its size. (The bytes read whole are summed again below: the
        // file may change in between.)
        if (ended) {
            // One piece is 1 MiB. crc32Update() continues from the previous result, so the pieces
            // give the same sum as a single pass.
            const size_t piece = size_t(1) << 20;
            std::vector<uint8_t> bytes;
            uint32_t crc = 0;
            uint64_t at = 0;
            const uint64_t summed = fileSize - 4;
            while (at < summed) {
                const size_t want = size_t(std::min<uint64_t>(piece, summed - at));
                uint64_t again = 0;
                if (!lumOS::readFileRange(path_, at, want, bytes, again, failure)) {
                    fail(packetFile::kIOError, failure);
                    return;
                }
                if (bytes.size() < want)
                    break; // the file shrank: the whole read below says so
                crc = crc32Update(crc, bytes.data(), bytes.size());
                at += want;
            }
            if (at == summed && crc != getU32(tail.data() + kTrailerSize - 4)) {
                fail(packetFile::kChecksumMismatch,
                     what + " is damaged: its checksum does not match.");
                return;
            }
        }
    }
    if (!lumOS::readWholeFile(path_, bytes_, failure)) {
        fail(packetFile::kIOError, failure);
        return;
    }

    // The same checks again, now on the bytes that will be used. The earlier ones read the file
    // separately, so they prove nothing about this copy.
    const size_t size = bytes_.size();
    if (size < sizeof(kMagic) || std::memcmp(bytes_.data(), kMagic, sizeof(kMagic)) != 0) {
        fail(packetFile::kNotAPacketFile, what + " is not a packet file.");
        return;
    }
    if (size < kHeaderSize) {
        fail(packetFile::kTruncated, what + " is truncated.");
        return;
    }
    if (size < kHeaderSize + kTrailerSize ||
        std::memcmp(bytes_.data() + size - 4 - sizeof(kEndMarker), kEndMarker,
                    sizeof(kEndMarker)) != 0) {
        fail(packetFile::kTruncated,
             what + " is truncated or was not completely written (no end marker).");
        return;
    }
    // Trailer offsets used from here on: value offset at 0, value length at 8, image count at 16,
    // flags at 20, file length at 24, end marker at 32 and CRC at 40.
    const uint8_t* t = bytes_.data() + size - kTrailerSize;
    if (getU64(t + 24) != size) {
        fail(packetFile::kTruncated, what + " has lost or gained bytes: it holds " +
                                         std::to_string(size) + " of " +
                                         std::to_string(getU64(t + 24)) + " bytes.");
        return;
    }
    if (crc32Update(0, bytes_.data(), size - 4) != getU32(bytes_.data() + size - 4)) {
        fail(packetFile::kChecksumMismatch, what + " is damaged: its checksum does not match.");
        return;
    }
    // After the checksum: a damaged version field is damage, not a version.
    const uint32_t version = getU32(bytes_.data() + 8);
    if (version != kVersion) {
        fail(packetFile::kUnsupportedVersion,
             what + " has packet format version " + std::to_string(version) +
                 "; this library reads version " + std::to_string(kVersion) + ".");
        return;
    }
    if (getU32(bytes_.data() + 12) != 0 || getU32(t + 20) != 0) {
        fail(packetFile::kMalformed, what + " uses format flags this library does not know.");
        return;
    }
    const uint64_t valueOffset = getU64(t);
    const uint64_t valueLength = getU64(t + 8);
    const size_t trailerStart = size - kTrailerSize;
    // The offset is compared with trailerStart first, so the subtraction cannot wrap. In a 65-byte
    // file with one int, trailerStart is 21, the offset 16 and the length must be 5.
    if (valueOffset < kHeaderSize || valueOffset > trailerStart ||
        valueLength != trailerStart - valueOffset) {
        fail(packetFile::kMalformed, what + " is malformed: bad value-stream bounds.");
        return;
    }
    // The images come first because checkValues() compares reference ids with the number of
    // records found here.
    if (!parseImages(kHeaderSize, size_t(valueOffset), getU32(t + 16)))
        return;
    if (!checkValues(size_t(valueOffset), trailerStart, 0))
        return;
    // Reading starts at the first value. The bottom entry of ends_ is the end of the packet
    // itself; each open sub-packet adds one above it.
    pos_ = size_t(valueOffset);
    ends_.push_back(trailerStart);
}

// Checks the image records and notes where their pixels lie, without creating an image. Throughout
// the loop `at` stays at or below `end`, which keeps the unsigned differences from wrapping.
bool ioFileReadContext::parseImages(size_t begin, size_t end, uint32_t count) {
    const std::string what = "\"" + path_ + "\" is malformed: ";
    size_t at = begin;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < kImageRecordSize) {
            fail(packetFile::kMalformed,
                 what + "image record " + std::to_string(i + 1) + " is cut short.");
            return false;
        }
        const uint8_t* r = bytes_.data() + at;
        const uint32_t id = getU32(r);
        const int32_t type = int32_t(getU32(r + 4));
        const int32_t width = int32_t(getU32(r + 8));
        const int32_t height = int32_t(getU32(r + 12));
        const uint8_t wrapU = r[16], wrapV = r[17];
        const uint64_t byteCount = getU64(r + 20);
        at += kImageRecordSize;
        if (id != i + 1 || type < 0 || type >= lumImage::kNumPixelTypes || width < 0 ||
            height < 0 || wrapU > 1 || wrapV > 1 || r[18] != 0 || r[19] != 0) {
            fail(packetFile::kMalformed,
                 what + "image record " + std::to_string(i + 1) + " has a bad header.");
            return false;
        }
        // The pixel count must fit in the bytes that are left before it is
        // multiplied out: 2^31 x 2^31 pixels of a large type overflow 64 bits
        // and could wrap to a small count that would pass.
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        const uint64_t pixelSize = kPixelBytes[type];
        // Dividing the bytes left avoids the overflow. A 2 x 2 kHalf4 image has 4 pixels of 8
        // bytes; with 31 bytes left, 31 / 8 = 3 is less than 4 and the record is refused. Once the
        // count fits, the product is exact and must equal the stored one.
        if (pixels > (end - at) / pixelSize || byteCount != pixels * pixelSize) {
            fail(packetFile::kMalformed,
                 what + "image record " + std::to_string(i + 1) + " has a wrong pixel byte count.");
            return false;
        }
        if (!pixelsAreSound(lumImage::PixelTypeId(type), bytes_.data() + at, pixels)) {
            fail(packetFile::kMalformed,
                 what + "image record " + std::to_string(i + 1) + " holds invalid pixels.");
            return false;
        }
        records_.push_back(
            {lumImage::PixelTypeId(type), width, height, wrapU != 0, wrapV != 0, at});
        at += size_t(byteCount);
    }
    // One empty handle for each record, at the same index. image() fills them as references ask
    // for them.
    images_.resize(records_.size());
    if (at != end) {
        fail(packetFile::kMalformed, what + "bytes between the images and the values.");
        return false;
    }
    return true;
}

// Walks the value stream once, so that nothing a later read meets can be
// malformed: tags, payload sizes, sub-packet bounds, bool bytes and reference
// ids. The nesting depth is bounded to keep the walk's recursion small.
bool ioFileReadContext::checkValues(size_t begin, size_t end, int depth) {
    const std::string what = "\"" + path_ + "\" is malformed: ";
    if (depth > kMaxDepth) {
        fail(packetFile::kMalformed, what + "sub-packets nested too deeply.");
        return false;
    }
    size_t at = begin;
    while (at < end) {
        const uint8_t tag = bytes_[at++];
        const size_t payload = payloadSize(tag);
        // Zero can stand for an unknown tag because each known tag has at least one payload byte.
        if (payload == 0) {
            fail(packetFile::kMalformed,
                 what + "unknown value tag at byte " + std::to_string(at - 1) + ".");
            return false;
        }
        if (end - at < payload) {
            fail(packetFile::kMalformed, what + "a value runs past the end of its sub-packet.");
            return false;
        }
        const uint8_t* p = bytes_.data() + at;
        at += payload;
        if (tag == kTagBool && p[0] > 1) {
            fail(packetFile::kMalformed, what + "a bool that is neither 0 nor 1.");
            return false;
        }
        if (tag == kTagReference) {
            const int32_t kind = int32_t(getU32(p));
            const uint32_t id = getU32(p + 4);
            // Id 0 is the null reference and passes with any kind, as writeReference() stores it.
            // Other ids must be between 1 and the number of image records, so image() can use id -
            // 1 as an index unchecked.
            if (id != 0 && (kind != packetFile::kImageReference || id > records_.size())) {
                fail(packetFile::kMalformed, what + "a reference names image " +
                                                 std::to_string(id) +
                                                 ", which the file does not hold.");
                return false;
            }
        }
        if (tag == kTagSubPacket) {
            const uint32_t length = getU32(p);
            if (end - at < length) {
                fail(packetFile::kMalformed,
                     what + "a sub-packet runs past the end of its enclosing packet.");
                return false;
            }
            // The content is checked against its own end, so an inner value cannot reach into the
            // enclosing packet. The walk then continues behind it.
            if (!checkValues(at, at + length, depth + 1))
                return false;
            at += length;
        }
    }
    return true;
}

// The payload of the next value if it carries `tag`; null, with the context in
// the error state, otherwise.
const uint8_t* ioFileReadContext::take(uint8_t tag, size_t payload, const char* what) {
    // This test has to come first: ends_ is empty after a failed load, and back() needs an entry.
    if (!ok())
        return nullptr;
    const size_t end = ends_.back();
    if (pos_ >= end) {
        fail(packetFile::kWrongUse, std::string(what) + ": read past the end of " +
                                        (ends_.size() > 1 ? "a sub-packet" : "the packet") +
                                        " in \"" + path_ + "\".");
        return nullptr;
    }
    const uint8_t found = bytes_[pos_];
    if (found != tag) {
        fail(packetFile::kWrongUse, std::string(what) + ": expected " + tagName(tag) + ", found " +
                                        tagName(found) + " in \"" + path_ + "\".");
        return nullptr;
    }
    const uint8_t* p = bytes_.data() + pos_ + 1;
    // Moves past the tag and the payload. For a sub-packet the payload is just the length field,
    // so the position is then at the first inner value. On a mismatch the position stays, but the
    // error stops further reads.
    pos_ += 1 + payload;
    return p;
}

void ioFileReadContext::startSubPacket() {
    const uint8_t* p = take(kTagSubPacket, 4, "startSubPacket");
    // take() has already moved pos_ to the content, so adding the length gives its end.
    // checkValues() made sure that this lies within the enclosing packet.
    if (p)
        ends_.push_back(pos_ + getU32(p));
}

void ioFileReadContext::endSubPacket() {
    if (!ok())
        return;
    // The bottom entry belongs to the packet itself and must stay, so two entries are needed
    // before one can be closed.
    if (ends_.size() < 2) {
        fail(packetFile::kWrongUse, "endSubPacket without a matching startSubPacket.");
        return;
    }
    // Jumps to the end even if values are left unread, so a reader can skip what it does not need
    // from the end of a sub-packet.
    pos_ = ends_.back();
    ends_.pop_back();
}

bool ioFileReadContext::readBool() {
    const uint8_t* p = take(kTagBool, 1, "readBool");
    return p && p[0] != 0;
}

int ioFileReadContext::readInt() {
    const uint8_t* p = take(kTagInt, 4, "readInt");
    return p ? int(int32_t(getU32(p))) : 0;
}

double ioFileReadContext::readDouble() {
    const uint8_t* p = take(kTagDouble, 8, "readDouble");
    if (!p)
        return 0.0;
    const uint64_t bits = getU64(p);
    double v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// Looks at the innermost open sub-packet, not the whole file. After an error it is false, so a
// loop on it ends.
bool ioFileReadContext::hasMoreValues() const {
    return ok() && !ends_.empty() && pos_ < ends_.back();
}

void ioFileReadContext::readReference(void*& object, int kind) {
    // Cleared first, so the caller gets null on each failure below. A stored null reference also
    // gives null, and the error state tells the two apart.
    object = nullptr;
    const uint8_t* p = take(kTagReference, 8, "readReference");
    if (!p)
        return;
    const int32_t storedKind = int32_t(getU32(p));
    const uint32_t id = getU32(p + 4);
    // The kind is compared for null references too, so the reader must ask for the kind that was
    // written even when the id is 0.
    if (storedKind != kind) {
        fail(packetFile::kWrongUse, "readReference: expected a reference of kind " +
                                        std::to_string(kind) + ", found kind " +
                                        std::to_string(storedKind) + ".");
        return;
    }
    object = id == 0 ? nullptr : static_cast<void*>(image(id));
}

// The image of record `id` (1 ...), made from the file's bytes by the image
// factory the first time a reference names it, then kept for the context's
// lifetime; null, with the context in the error state, without a factory.
lumImage::Image* ioFileReadContext::image(uint32_t id) {
    // A reference to the handle in images_, so the assignment at the end fills the cache. Two
    // references to one id then yield the same object, as they did when written.
    lum::Reference<lumImage::Image>& made = images_[id - 1];
    if (made)
        return made.get();
    const packetCodec::ImageFactory factory = imageFactory();
    const ImageRecord& record = records_[id - 1];
    lum::Reference<lumImage::Image> image(factory ? factory(record.type) : nullptr);
    // The size must match the table, because the file's pixels are copied in as raw bytes. With
    // another pixel size, allocate() and the copy below would not agree with the byte count
    // checked by parseImages().
    if (!image || image->pixelSize() != kPixelBytes[record.type]) {
        fail(packetFile::kWrongUse,
             "readReference: this program cannot create images of pixel type " +
                 std::to_string(int(record.type)) + " (\"" + path_ +
                 "\"); packetFile::registerImageTypes() makes the library's pixel types known.");
        return nullptr;
    }
    image->allocate(record.width, record.height);
    image->setWrap(record.wrapU, record.wrapV);
    const size_t byteCount = size_t(imageByteCount(*image));
    if (byteCount)
        std::memcpy(image->data(), bytes_.data() + record.offset, byteCount);
    // The handle is set after the pixels are in place, so a failure above leaves it empty and no
    // half-made image is kept.
    made = image;
    return made.get();
}
