// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Packet contexts: the host's nested, typed value streams in which objects
// save and restore themselves.
//
// A packet is a sequence of typed values (bool, int, double, reference) and
// nested sub-packets. Images are not values: packetFile::writeImage stores an
// image once, outside the value stream, and a later writeReference to it
// writes the image's id. A reader hands the values back in the order and
// nesting in which they were written; a reference yields the image it names,
// or null where null was written.
//
// Both kinds of context keep the first error that happens to them. From then on
// a writer writes nothing and a reader returns false, 0, 0.0 and null, so a
// caller may run its whole sequence of calls and check ok() once at the end.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/PixelTypeId.h>
#include <lumImage/host/ReferenceCount.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumImage {
class Image;
} // namespace lumImage

namespace lumOS {
class AtomicOutputFile;
} // namespace lumOS

namespace packetFile {

/// The reference kind of images, the only kind of object a packet stores.
constexpr int kImageReference = 0;

/// Error codes of the packet contexts.
enum ErrorCode {
    kIOError = 1,            ///< the file could not be opened, written or renamed
    kNotAPacketFile = 2,     ///< the file does not start with the packet magic
    kUnsupportedVersion = 3, ///< written by a newer version of the format
    kTruncated = 4,          ///< the file ends before its end marker
    kChecksumMismatch = 5,   ///< the content does not match the stored checksum
    kMalformed = 6,          ///< inconsistent structure inside a checksummed file
    kWrongUse = 7,           ///< a read or write that does not fit the packet
    kRefused = 8,            ///< well-formed content its reader does not accept
};

} // namespace packetFile

/// Writes a packet: typed values and nested sub-packets.
class LUM_API ioWriteContext {
public:
    virtual ~ioWriteContext();

    /// Opens a nested sub-packet; every call needs a matching endSubPacket.
    /// Sub-packets nest at most 64 deep; a deeper one is an error.
    virtual void startSubPacket() = 0;
    /// Closes the innermost open sub-packet.
    virtual void endSubPacket() = 0;
    /// Writes one bool.
    virtual void writeBool(bool value) = 0;
    /// Writes one signed 32-bit integer.
    virtual void writeInt(int value) = 0;
    /// Writes one double, bit for bit.
    virtual void writeDouble(double value) = 0;
    /// Writes a reference to an object of the given kind, or a null reference.
    /// A non-null object must have been stored before (for images, by
    /// packetFile::writeImage); a reference to anything else is an error.
    virtual void writeReference(const void* object, int kind) = 0;
    /// Stores an image outside the value stream so that references to it
    /// resolve on reading. Storing the same image again stores nothing. An
    /// image without its pixel array, or of coefficient records that are not
    /// of order 10 with 121 coefficients, is an error. This is the hook behind
    /// packetFile::writeImage.
    virtual void storeImage(const lumImage::Image& image) = 0;

    /// False once an error has happened.
    virtual bool ok() const = 0;
    /// The first error, or a default Error while ok().
    virtual const lumUtil::Error& error() const = 0;
};

/// Reads a packet back in the order and nesting in which it was written.
class LUM_API ioReadContext {
public:
    virtual ~ioReadContext();

    /// Enters the sub-packet that is the next value.
    virtual void startSubPacket() = 0;
    /// Leaves the innermost sub-packet, skipping any values not read.
    virtual void endSubPacket() = 0;
    /// Reads one bool.
    virtual bool readBool() = 0;
    /// Reads one signed 32-bit integer.
    virtual int readInt() = 0;
    /// Reads one double.
    virtual double readDouble() = 0;
    /// Reads a reference of the given kind into `object`: the object it names,
    /// or null for a null reference. Images stay alive at least as long as the
    /// context; a caller that keeps one takes its own reference.
    virtual void readReference(void*& object, int kind) = 0;
    /// Whether the innermost sub-packet (or the packet) holds a value not read
    /// yet: a reader of a sub-packet that newer writers extend at its end asks
    /// before reading the extension. False in the error state. The default
    /// answers false, for contexts that cannot tell; their readers see the
    /// sub-packet without its extension.
    virtual bool hasMoreValues() const;

    /// False once an error has happened (or the file was refused on opening).
    virtual bool ok() const = 0;
    /// The first error, or a default Error while ok().
    virtual const lumUtil::Error& error() const = 0;
    /// Called by a reader whose sub-packet is well-formed but holds something
    /// it does not accept (packetFile::kRefused and the reason): the context
    /// enters the error state unless it is in one already. The default does
    /// nothing, for contexts that keep no error of their own.
    virtual void refuse(const char* reason);
};

/// Writes a packet file.
///
/// The file is written under a temporary name in the target's folder and
/// renamed over the target by close(), so a failed or interrupted save leaves
/// any previous file as it was. Destroying the context without a successful
/// close() removes the temporary file. A new file gets mode 0666 less the
/// umask; a replaced file keeps its mode (lumOS::AtomicOutputFile).
///
/// File layout (little-endian):
///   header   magic "\x89LUM\r\n\x1a\n", uint32 version, uint32 flags (0)
///   images   one record per stored image, in id order:
///            uint32 id (1, 2, ...), int32 pixel type, int32 width,
///            int32 height, uint8 wrap-u, uint8 wrap-v, uint16 0,
///            uint64 byte count (width * height * pixel size), the pixels
///            exactly as they are in memory
///   values   the value stream: one tag byte per value, then its payload
///            (bool: 1 byte 0 or 1; int: 4 bytes; double: 8 bytes;
///            reference: int32 kind, uint32 id, 0 for null; sub-packet:
///            uint32 length of its content, then the content)
///   trailer  uint64 value-stream offset, uint64 value-stream length,
///            uint32 image count, uint32 0, uint64 file length,
///            end marker "LUMPKEND", uint32 CRC-32 of every byte before it
class LUM_API ioFileWriteContext : public ioWriteContext {
public:
    /// Starts a packet file that close() will place at `path`. Check ok():
    /// the temporary file may not be creatable.
    explicit ioFileWriteContext(const char* path);
    /// Writes the packet into `file`, an output its caller owns and commits
    /// (with other outputs, say): close() completes the packet but neither
    /// commits nor discards the file. The file must outlive the context and
    /// must not be written to meanwhile; a failure of the file's writes is
    /// the context's error too.
    explicit ioFileWriteContext(lumOS::AtomicOutputFile& file);
    ~ioFileWriteContext() override;

    void startSubPacket() override;
    void endSubPacket() override;
    void writeBool(bool value) override;
    void writeInt(int value) override;
    void writeDouble(double value) override;
    void writeReference(const void* object, int kind) override;
    void storeImage(const lumImage::Image& image) override;
    bool ok() const override { return error_.code() == 0; }
    const lumUtil::Error& error() const override { return error_; }

    /// Completes the file and renames it into place (for a context over a
    /// caller's file: completes the packet in it). Returns true when the
    /// file is complete; false (the previous file untouched) on any error,
    /// including sub-packets left open. Later calls return the same result.
    bool close();

private:
    ioFileWriteContext(const ioFileWriteContext&) = delete;
    ioFileWriteContext& operator=(const ioFileWriteContext&) = delete;

    void fail(int code, const std::string& message);
    void putTag(uint8_t tag);
    void writeRaw(const void* bytes, size_t count);

    void writeHeader();

    // The file written: owned_, or the caller's.
    std::unique_ptr<lumOS::AtomicOutputFile> owned_;
    lumOS::AtomicOutputFile* file_ = nullptr;
    uint32_t crc_ = 0;
    uint64_t written_ = 0;
    std::vector<uint8_t> values_;
    std::vector<size_t> openSubPackets_;
    std::unordered_map<const void*, uint32_t> imageIds_;
    uint32_t imageCount_ = 0;
    bool closed_ = false;
    bool closeResult_ = false;
    lumUtil::Error error_;
};

/// Reads a packet file. The whole file is checked when it is opened: magic,
/// version, checksum, length, every image record and the structure of the
/// value stream, including that every reference names a stored image. A file
/// that fails any check leaves the context in the error state. The checksum
/// is summed over the file as a stream before the file is held in memory, so
/// that a damaged file costs a piece of 1 MiB whatever its size.
///
/// An image is made from its record when a reference first names it, through
/// the image factory that packetFile::registerImageTypes()
/// (<lumImage/image/ImagePacket.h>) installs: the host layer cannot name the
/// pixel types. ImageBasedLighting::readSubPacket calls it; a program that
/// reads references to images itself calls it once before. Without it such a
/// reference fails (packetFile::kWrongUse).
class LUM_API ioFileReadContext : public ioReadContext {
public:
    explicit ioFileReadContext(const char* path);
    ~ioFileReadContext() override;

    void startSubPacket() override;
    void endSubPacket() override;
    bool readBool() override;
    int readInt() override;
    double readDouble() override;
    void readReference(void*& object, int kind) override;
    bool hasMoreValues() const override;
    bool ok() const override { return error_.code() == 0; }
    const lumUtil::Error& error() const override { return error_; }
    void refuse(const char* reason) override;

    /// The number of images the file stores.
    int imageCount() const { return int(records_.size()); }

private:
    ioFileReadContext(const ioFileReadContext&) = delete;
    ioFileReadContext& operator=(const ioFileReadContext&) = delete;

    void fail(int code, const std::string& message);
    void load();
    bool parseImages(size_t begin, size_t end, uint32_t count);
    lumImage::Image* image(uint32_t id);
    bool checkValues(size_t begin, size_t end, int depth);
    const uint8_t* take(uint8_t tag, size_t payload, const char* what);

    std::string path_;
    std::vector<uint8_t> bytes_;
    /// A checked image record: its header, and where its pixels start in bytes_.
    struct ImageRecord {
        lumImage::PixelTypeId type;
        int32_t width, height;
        bool wrapU, wrapV;
        size_t offset;
    };
    std::vector<ImageRecord> records_;
    /// The image of each record, null until a reference names it.
    std::vector<lum::Reference<lumImage::Image>> images_;
    size_t pos_ = 0;
    std::vector<size_t> ends_;
    lumUtil::Error error_;
};
