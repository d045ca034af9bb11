// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "LightingTestUtil.h"
#include "common/TestFiles.h"

#include <lumImage/host/PacketFile.h>
#include <lumImage/image/ImagePacket.h>

#include <limits>
#include <map>
#include <optional>

using namespace lumImage;
using lighttest::CountingReflectance;
using lighttest::TempFolder;

namespace {

using Float3Image = TypedImage<FloatPixel3<float>>;

// Gives every matrix element a value that depends on its index, so that swapped channels, rows or
// columns show up in a byte comparison. With base 1.0, element [2][3] has i = 11 and becomes 12 in
// red, -4.5 in green and 11 in blue.
Irradiance sampleIrradiance(double base) {
    Irradiance irr;
    for (int i = 0; i < 16; ++i) {
        irr.red.m[i / 4][i % 4] = base + i;
        irr.green.m[i / 4][i % 4] = base - i * 0.5;
        irr.blue.m[i / 4][i % 4] = base * i;
    }
    return irr;
}

// What a test changes in a packet that writeSubPacket writes: states that
// setLightProbe and the cache do not reach (a cleared flag beside a probe,
// images of another shape or pixel type, small cached maps) and a known
// irradiance record.
struct Alterations {
    // Left unset, the flag the source object writes goes through unchanged.
    std::optional<bool> usable;
    // Left unset, the source object's own record is written.
    std::optional<Irradiance> irradiance;
    /// Image to write for reference i: 0 is the probe, 1, 2, ... the cached
    /// maps in key order. Null writes a null reference.
    std::map<int, const Image*> images;
};

// Passes everything the writer writes on to `out`, with the alterations: the
// one bool is the usable flag, the first 48 doubles are the irradiance record
// (red, green, blue, row 0 first), and every image is stored just before the
// reference to it.
class AlteringContext : public ioWriteContext {
public:
    // Both arguments are kept by reference, so they must outlive this context.
    AlteringContext(ioWriteContext& out, const Alterations& alterations)
        : out_(out), alt_(alterations) {}

    void startSubPacket() override { out_.startSubPacket(); }
    void endSubPacket() override { out_.endSubPacket(); }
    // Replaces every bool that passes through, which works because the sub-packet holds a single
    // one.
    void writeBool(bool value) override { out_.writeBool(alt_.usable.value_or(value)); }
    void writeInt(int value) override { out_.writeInt(value); }
    void writeDouble(double value) override {
        // Doubles after the 48th would pass unchanged, so the replacement cannot spill beyond the
        // three matrices.
        if (alt_.irradiance && doubles_ < 48) {
            const lumLinear::ProjMatrix* m[3] = {&alt_.irradiance->red, &alt_.irradiance->green,
                                                 &alt_.irradiance->blue};
            // The running count is split into channel, row and column. Double 27, for example,
            // gives 27 / 16 = 1 (green), 27 % 16 / 4 = 2 (row) and 27 % 4 = 3 (column).
            value = m[doubles_ / 16]->m[doubles_ % 16 / 4][doubles_ % 4];
        }
        // Counts even when nothing is replaced, so that the number stays the position in the
        // record.
        ++doubles_;
        out_.writeDouble(value);
    }
    void writeReference(const void* object, int kind) override {
        // The count advances for each reference, swapped or not, which keeps the numbers in
        // `images` tied to the position in the packet.
        const auto swapped = alt_.images.find(references_++);
        // An index that is present with a null pointer writes null, while an absent index keeps
        // the object's own image. The cast from void relies on the writer passing nothing but
        // Image pointers here.
        const Image* image =
            swapped != alt_.images.end() ? swapped->second : static_cast<const Image*>(object);
        packetFile::writeImage(out_, image);
        out_.writeReference(image, kind);
    }
    // Dropped on purpose: writeReference stores the image that is finally referenced. Passing this
    // call on would also put the replaced originals into the file.
    void storeImage(const Image&) override {}
    // The state of the underlying file is reported, so the writing object sees real write failures
    // through this wrapper.
    bool ok() const override { return out_.ok(); }
    const lumUtil::Error& error() const override { return out_.error(); }

private:
    // The counters below are not reset, so one context serves exactly one sub-packet.
    ioWriteContext& out_;
    const Alterations& alt_;
    int doubles_ = 0;
    int references_ = 0;
};

// Gives `source` the probe (a 2:1 kFloat3 image) and one cache entry for
// each key; the entries are failed computations, so they hold no map until an
// alteration gives them one.
void makeSource(ImageBasedLighting& source, Image* probe, const std::vector<int>& keys) {
    lumUtil::Error error;
    // The cast is unchecked: `probe` has to be a Float3Image, as the images from smallImage are. A
    // probe of another type has to be swapped in through Alterations instead.
    source.setLightProbe(static_cast<Float3Image*>(probe), error);
    // A failed ASSERT leaves this helper alone; the calling test goes on running after it.
    ASSERT_TRUE(source.haveUsableLightProbe()) << error.message();
    // Keeps what the map computations print out of the test log; the captured text is thrown away.
    testing::internal::CaptureStdout();
    for (int key : keys) {
        CountingReflectance refused(key);
        refused.overrideNorm = true;
        // A zero norm makes getSpecularMap return null but still leaves an entry under the key,
        // which is the cheap way to get a slot that an alteration can fill.
        refused.forcedNorm = FloatPixel3<double>(0, 0, 0);
        source.getSpecularMap(refused, nullptr);
    }
    testing::internal::GetCapturedStdout();
    // Keys come back in ascending order, so callers have to pass them sorted and without
    // duplicates. The image numbers in Alterations count on the same order.
    ASSERT_EQ(source.specularMapKeys(), keys);
}

// Writes `source` with writeSubPacket and the alterations.
void writeAltered(const std::string& path, ImageBasedLighting& source,
                  const Alterations& alterations) {
    ioFileWriteContext file(path.c_str());
    AlteringContext w(file, alterations);
    source.writeSubPacket(w);
    // Closing is part of writing: its result is checked before anything reads the file.
    ASSERT_TRUE(file.close()) << file.error().message();
}

// Writes a source made of `probe` and `keys`, with the alterations.
void writePacket(const std::string& path, Image* probe, const std::vector<int>& keys,
                 const Alterations& alterations) {
    ImageBasedLighting source;
    makeSource(source, probe, keys);
    writeAltered(path, source, alterations);
}

// For files that must be accepted. Tests that expect a refusal open the context themselves, so
// that they can inspect its error.
void readPacket(ImageBasedLighting& ibl, const std::string& path) {
    ioFileReadContext r(path.c_str());
    ASSERT_TRUE(r.ok()) << r.error().message();
    ibl.readSubPacket(r);
    ASSERT_TRUE(r.ok()) << r.error().message();
}

// Writes the object as it is, without the altering context, so the file is exactly what
// writeSubPacket produces.
void save(ImageBasedLighting& ibl, const std::string& path) {
    ioFileWriteContext w(path.c_str());
    ibl.writeSubPacket(w);
    ASSERT_TRUE(w.close()) << w.error().message();
}

// The seed tells images apart: with seed 2 the pixel at (3, 1) is (5, 2, 0.25). The image is newly
// allocated, and the tests hand it to a lum::Reference that keeps it alive.
Image* smallImage(int w, int h, float seed) {
    return lighttest::makeImage(
        w, h, [seed](int x, int y) { return FloatPixel3<float>(seed + x, seed * y, 0.25f); });
}

// An image of the shape of the cache's maps (200 x 100 float RGB).
Image* cacheImage(float seed) {
    return smallImage(200, 100, seed);
}

// Leaves out the wrap flags that sameImage compares, since classifying a restored image sets them
// and a test's own image may differ in that alone. The zero-size check keeps memcmp away from
// images without pixels.
bool samePixels(const Image& a, const Image& b) {
    const size_t bytes = size_t(a.width) * size_t(a.height) * a.pixelSize();
    return a.pixelType == b.pixelType && a.width == b.width && a.height == b.height &&
           (bytes == 0 || std::memcmp(a.data(), b.data(), bytes) == 0);
}

// Everything a reader could change, to show that a failed read changed nothing.
struct Snapshot {
    bool usable;
    // Compared by address, so replacing the probe with an equal copy also counts as a change.
    const EnvironmentMap* probe;
    // A copy, so that a later read into the object cannot alter the snapshot as well.
    Irradiance irradiance;
    // Key, address of the map and used mark of each entry, in the order of specularMapKeys.
    std::vector<std::tuple<int, const EnvironmentMap*, bool>> entries;

    explicit Snapshot(ImageBasedLighting& ibl)
        : usable(ibl.haveUsableLightProbe()), probe(ibl.getReflectionMap()),
          irradiance(ibl.storedIrradiance()) {
        for (int key : ibl.specularMapKeys()) {
            // Not tested for null, as the key has just been listed by the same object.
            const SpecularMapEntry* e = ibl.findSpecularMapEntry(key);
            entries.emplace_back(key, e->specularMap.get(), e->used);
        }
    }
    bool operator==(const Snapshot& o) const {
        // The irradiance is compared by its bytes, which is stricter than ==. The first blue
        // element of sampleIrradiance(-1.0) is -0.0, for instance, and turning it into 0.0 would
        // be noticed.
        return usable == o.usable && probe == o.probe &&
               std::memcmp(&irradiance, &o.irradiance, sizeof irradiance) == 0 &&
               entries == o.entries;
    }
};

} // namespace

// Reads the packet value by value instead of through readSubPacket, so that an error made alike in
// the writer and the reader cannot hide.
TEST(LightingPersistence, EmptyObjectWritesFlagIrradianceNullAndZero) {
    TempFolder dir;
    const std::string path = dir.file("empty.pkt");
    ImageBasedLighting ibl;
    save(ibl, path);
    ioFileReadContext r(path.c_str());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.imageCount(), 0);
    r.startSubPacket();
    EXPECT_FALSE(r.readBool());
    // Three matrices of 16 doubles each.
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(r.readDouble(), 0.0);
    // Starts as a non-null pointer, its own address, so the check passes only if the read really
    // stores null.
    void* probe = &probe;
    r.readReference(probe, 0);
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(r.readInt(), 0);
    r.endSubPacket();
    // Has to be checked before the extra read below, which is meant to put the context into its
    // failed state.
    EXPECT_TRUE(r.ok()) << r.error().message();
    r.readBool();
    EXPECT_FALSE(r.ok()) << "nothing follows the sub-packet";
}

TEST(LightingPersistence, LitObjectRoundTrips) {
    // The irradiance and the maps of this test are really computed, so the rotation table is set
    // before any lighting is asked for.
    lighttest::useRotationTable();
    TempFolder dir;
    const std::string path = dir.file("lit.pkt");
    ImageBasedLighting ibl;
    lum::Reference<Image> probe(lighttest::makeProbe(200, 100));
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Float3Image*>(probe.get()), error);
    Irradiance irr;
    // Computes the irradiance before saving, so that the record in the file can be compared with a
    // known, real result.
    ibl.getIrradiance(irr, nullptr);
    CountingReflectance refused(4);
    refused.overrideNorm = true;
    refused.forcedNorm = FloatPixel3<double>(0, 0, 0);
    testing::internal::CaptureStdout();
    // Requested out of order, so that the ascending order found in the file below must come from
    // the writer.
    for (int key : {9, -3, 5})
        ASSERT_NE(ibl.getSpecularMap(CountingReflectance(key), nullptr), nullptr);
    // Returns no map but leaves an entry, which is why the file announces four entries and not
    // three.
    EXPECT_EQ(ibl.getSpecularMap(refused, nullptr), nullptr);
    testing::internal::GetCapturedStdout();
    ibl.markAllSpecularMapsUnused(); // marks are not saved
    save(ibl, path);

    {
        // The stored sequence: flag, irradiance, probe, 4 entries in key order,
        // the refused one with a null reference.
        packetFile::registerImageTypes();
        ioFileReadContext r(path.c_str());
        ASSERT_TRUE(r.ok());
        // The probe and the maps of keys -3, 5 and 9; the null reference of key 4 adds no image.
        EXPECT_EQ(r.imageCount(), 4);
        r.startSubPacket();
        EXPECT_TRUE(r.readBool());
        Irradiance stored;
        packetFile::readIrradiance(r, stored);
        EXPECT_EQ(std::memcmp(&stored, &irr, sizeof irr), 0);
        void* p = nullptr;
        r.readReference(p, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(r.readInt(), 4);
        // Each entry is a sub-packet of its own inside the outer one and holds the key followed by
        // the map reference.
        for (int key : {-3, 4, 5, 9}) {
            r.startSubPacket();
            EXPECT_EQ(r.readInt(), key);
            // Non-null beforehand, so that the null expected for key 4 must come from the file.
            void* image = &image;
            r.readReference(image, 0);
            EXPECT_EQ(image == nullptr, key == 4) << key;
            r.endSubPacket();
        }
        r.endSubPacket();
        EXPECT_TRUE(r.ok()) << r.error().message();
    }

    ImageBasedLighting restored;
    readPacket(restored, path);
    EXPECT_TRUE(restored.haveUsableLightProbe());
    // The stored sequence holds no light coefficients, so none are present right after a read.
    EXPECT_FALSE(restored.hasLightCoeffs());
    EXPECT_EQ(std::memcmp(&restored.storedIrradiance(), &irr, sizeof irr), 0);
    ASSERT_NE(restored.getReflectionMap(), nullptr);
    EXPECT_EQ(restored.getReflectionMap()->type, EnvironmentMap::kLatLong);
    EXPECT_TRUE(lighttest::sameImage(*restored.getReflectionMap()->image, *probe));
    // Key 4 was written with a null map, and such an entry is left out on reading. A later request
    // for that key finds no trace of the earlier failure.
    EXPECT_EQ(restored.specularMapKeys(), (std::vector<int>{-3, 5, 9}));
    for (int key : {-3, 5, 9}) {
        const SpecularMapEntry* e = restored.findSpecularMapEntry(key);
        ASSERT_TRUE(e && e->specularMap);
        // The marks were cleared before saving, so a set mark here belongs to the newly made
        // entry.
        EXPECT_TRUE(e->used);
        EXPECT_EQ(e->specularMap->type, EnvironmentMap::kLatLong);
        const Image& back = *e->specularMap->image;
        EXPECT_TRUE(back.wrapU && !back.wrapV) << "wrap flags from the classification";
        EXPECT_TRUE(samePixels(back, *ibl.findSpecularMapEntry(key)->specularMap->image));
    }
    // The restored maps serve as cache hits.
    CountingReflectance hit(5);
    // The same address shows that the stored map is handed out, and the call count of 0 below
    // shows that the reflectance was not even sampled.
    EXPECT_EQ(restored.getSpecularMap(hit, nullptr),
              restored.findSpecularMapEntry(5)->specularMap.get());
    EXPECT_EQ(hit.calls, 0);
}

TEST(LightingPersistence, UnusableProbesAndEmptyMapsAreNotRestored) {
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    // A square image has the shape of a sphere map and not the 2:1 shape of a latitude-longitude
    // probe.
    lum::Reference<Image> sphere(smallImage(6, 6, 2.0f));
    // Never allocated, so it has the right pixel type but no size.
    lum::Reference<Image> noPixels(new Float3Image());
    lum::Reference<Image> good(cacheImage(3.0f));
    struct Case {
        const char* name;
        const Image* probe;
        bool usableFlag;
        bool usable;
    };
    // A usable probe needs both the flag and a 2:1 image with pixels. The first three cases break
    // the image, the fourth the flag, and the last is the control.
    const Case cases[] = {{"null probe with flag set", nullptr, true, false},
                          {"sphere-shaped probe", sphere.get(), true, false},
                          {"probe without pixels", noPixels.get(), true, false},
                          {"flag clear", probe.get(), false, false},
                          {"good", probe.get(), true, true}};
    ImageBasedLighting source;
    // The source is always given the valid probe, because makeSource insists on a usable one; the
    // unsuitable images come in during writing.
    makeSource(source, probe.get(), {1, 2, 3, 4});
    for (const Case& c : cases) {
        const std::string path = dir.file("case.pkt");
        Alterations alt;
        alt.usable = c.usableFlag;
        alt.irradiance = sampleIrradiance(1.0);
        // Number 0 is the probe, and as the keys are 1 to 4 the other numbers equal the keys. Just
        // key 4 has a proper map: 1 has no pixels, 2 is null and 3 is sphere-shaped. These three
        // are skipped without failing the read, unlike a latitude-longitude map of the wrong size
        // or pixel type.
        alt.images = {{0, c.probe}, {1, noPixels.get()}, {3, sphere.get()}, {4, good.get()}};
        writeAltered(path, source, alt); // entry 2 keeps its null map
        ImageBasedLighting ibl;
        readPacket(ibl, path);
        EXPECT_EQ(ibl.haveUsableLightProbe(), c.usable) << c.name;
        // With the flag clear the probe is still restored and can be fetched, although it does not
        // count as usable.
        EXPECT_EQ(ibl.getReflectionMap() != nullptr, c.probe == probe.get()) << c.name;
        EXPECT_EQ(ibl.specularMapKeys(), std::vector<int>{4}) << c.name;
        // The irradiance record is restored in every case, even when the probe beside it is
        // dropped.
        Irradiance expected = sampleIrradiance(1.0);
        EXPECT_EQ(std::memcmp(&ibl.storedIrradiance(), &expected, sizeof expected), 0);
    }
}

TEST(LightingPersistence, ReadingRebuildsTheObjectFromTheFileAlone) {
    // Nothing of the object's earlier state survives a successful read: not
    // its entries, not their marks.
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    lum::Reference<Image> a(cacheImage(2.0f)), b(cacheImage(3.0f)), c(cacheImage(4.0f));
    const std::string first = dir.file("first.pkt"), second = dir.file("second.pkt");
    // Both files use key 5 but with different maps, and key 6 is in the first alone. Merging the
    // files would leave key 6 behind, and keeping old entries would leave map `a` under key 5.
    Alterations firstMaps, secondMaps;
    firstMaps.images = {{1, a.get()}, {2, b.get()}};
    secondMaps.images = {{1, c.get()}};
    writePacket(first, probe.get(), {5, 6}, firstMaps);
    writePacket(second, probe.get(), {5}, secondMaps);
    ImageBasedLighting ibl;
    readPacket(ibl, first);
    // Clears the mark of key 5, so that the set mark checked at the end cannot be left over from
    // the first read.
    ibl.markAllSpecularMapsUnused();
    readPacket(ibl, second);
    ImageBasedLighting fresh;
    readPacket(fresh, second);
    EXPECT_EQ(ibl.specularMapKeys(), std::vector<int>{5});
    EXPECT_EQ(ibl.specularMapKeys(), fresh.specularMapKeys());
    const SpecularMapEntry* five = ibl.findSpecularMapEntry(5);
    ASSERT_TRUE(five && five->specularMap);
    EXPECT_TRUE(five->used) << "a restored entry is new, and so marked";
    EXPECT_TRUE(samePixels(*five->specularMap->image, *c));
}

TEST(LightingPersistence, ACachedMapOfAnotherShapeIsRefused) {
    // A map that is not the cache's 200 x 100 float RGB map would reach hosts
    // that read 200 x 100 pixels from it; the whole sub-packet is refused.
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    lum::Reference<Image> good(cacheImage(2.0f));
    lum::Reference<Image> small(smallImage(18, 9, 3.0f));
    lum::Reference<Image> bytes(new TypedImage<Byte4>());
    bytes->allocate(200, 100);
    const std::string own = dir.file("own.pkt");
    Alterations ownState;
    ownState.images = {{1, good.get()}};
    writePacket(own, probe.get(), {2}, ownState);
    ImageBasedLighting target;
    readPacket(target, own);
    // Taken after the target has a probe and a map of its own, so a refused read has something to
    // lose.
    const Snapshot before(target);
    struct Case {
        const Image* map;
        const char* described;
    };
    // Each case breaks one property: 18 x 9 is still a 2:1 float RGB map of the wrong size, while
    // the other has the right size and the wrong pixel type.
    const Case cases[] = {{small.get(), "is a 18 x 9 float RGB latitude-longitude map, not a "
                                        "200 x 100 float RGB latitude-longitude map"},
                          {bytes.get(), "is a 200 x 100 8-bit RGBA latitude-longitude map"}};
    for (const Case& c : cases) {
        const std::string path = dir.file("crafted.pkt");
        Alterations crafted;
        // The good map comes first, under key 4, and the bad one second, under key 9. A reader
        // that stored entries as it went along would already have changed the target when it
        // reached the bad one.
        crafted.images = {{1, good.get()}, {2, c.map}};
        writePacket(path, probe.get(), {4, 9}, crafted);
        ioFileReadContext r(path.c_str());
        // The file itself is well formed; the refusal has to come from readSubPacket.
        ASSERT_TRUE(r.ok()) << r.error().message();
        target.readSubPacket(r);
        EXPECT_FALSE(r.ok()) << c.described;
        EXPECT_EQ(r.error().code(), packetFile::kRefused);
        EXPECT_NE(std::string(r.error().message()).find(c.described), std::string::npos)
            << r.error().message();
        EXPECT_NE(std::string(r.error().message()).find("under key 9"), std::string::npos);
        EXPECT_TRUE(Snapshot(target) == before);
    }
}

TEST(LightingPersistence, DamagedFilesChangeNothing) {
    // A small object, saved by writeSubPacket, then every truncation and every
    // single-byte change of the file read into an object with a state of its
    // own: the read must fail and leave that state exactly as it was.
    TempFolder dir;
    // Its cache entries are failed computations: a cached map is 240 KB, and
    // every byte of the file is damaged in turn.
    lum::Reference<Image> probe(smallImage(4, 2, 1.0f));
    const std::string made = dir.file("made.pkt"), good = dir.file("good.pkt");
    Alterations sourceState;
    sourceState.irradiance = sampleIrradiance(5.0);
    writePacket(made, probe.get(), {1, 7}, sourceState);
    ImageBasedLighting source;
    // Reading the altered file into a plain object and saving that gives a file with the chosen
    // irradiance that came from writeSubPacket without any alteration.
    readPacket(source, made);
    save(source, good);
    const std::vector<uint8_t> bytes = lumtest::readBytes(good);

    lum::Reference<Image> ownProbe(smallImage(8, 4, 9.0f)), ownMap(cacheImage(8.0f));
    const std::string own = dir.file("own.pkt");
    Alterations ownState;
    ownState.irradiance = sampleIrradiance(-1.0);
    ownState.images = {{1, ownMap.get()}};
    writePacket(own, ownProbe.get(), {1}, ownState);
    ImageBasedLighting target;
    readPacket(target, own);
    // A new entry is marked as used, so clearing the marks first makes the snapshot notice an
    // entry that was rebuilt or marked again.
    target.markAllSpecularMapsUnused();
    const Snapshot before(target);

    const std::string bad = dir.file("bad.pkt");
    int refused = 0;
    // Runs one step past the last byte. That step adds just the truncation to full length, which
    // is the intact file and is skipped below.
    for (size_t i = 0; i <= bytes.size(); ++i) {
        std::vector<std::vector<uint8_t>> variants;
        variants.emplace_back(bytes.begin(), bytes.begin() + long(i)); // truncated to i
        if (i < bytes.size()) {
            variants.push_back(bytes);
            // Inverts all eight bits, while the second variant flips a single one: 0x01 becomes
            // 0xFE and then 0x05. Neither can leave the byte as it was.
            variants.back()[i] ^= 0xFF;
            variants.push_back(bytes);
            variants.back()[i] ^= 0x04;
        }
        for (const auto& v : variants) {
            if (v == bytes)
                continue; // truncation to the full length
            lumtest::writeBytes(bad, v);
            // The context may already have failed on opening, so it is not checked here.
            // readSubPacket has to cope with such a context and leave the object alone.
            ioFileReadContext r(bad.c_str());
            target.readSubPacket(r);
            EXPECT_FALSE(r.ok()) << "byte " << i;
            EXPECT_NE(r.error().code(), 0);
            EXPECT_NE(std::string(r.error().message()), "");
            // Stops at the first change, since every later comparison with the same snapshot would
            // fail too.
            ASSERT_TRUE(Snapshot(target) == before) << "changed by a damaged file, byte " << i;
            ++refused;
        }
    }
    // One truncation and two changes for each byte, so a file of 500 bytes gives 1500 refusals.
    // This guards against a loop that skips variants unnoticed.
    EXPECT_EQ(refused, int(3 * bytes.size()));

    // The intact file does change it.
    readPacket(target, good);
    // The control: without it, an object that ignored every read would pass the loop above.
    EXPECT_FALSE(Snapshot(target) == before);
    EXPECT_TRUE(samePixels(*target.getReflectionMap()->image, *probe));
}

TEST(LightingPersistence, PacketsOfAnotherShapeChangeNothing) {
    TempFolder dir;
    struct Case {
        const char* name;
        void (*write)(ioWriteContext&);
    };
    // The lambdas capture nothing, so they convert to plain function pointers.
    const Case cases[] = {
        {"no sub-packet", [](ioWriteContext& w) { w.writeBool(true); }},
        {"int for the flag",
         [](ioWriteContext& w) {
             w.startSubPacket();
             // The value would make sense as a flag, but its type differs from the bool the reader
             // asks for.
             w.writeInt(1);
             w.endSubPacket();
         }},
        {"irradiance cut short",
         [](ioWriteContext& w) {
             w.startSubPacket();
             w.writeBool(false);
             for (int i = 0; i < 47; ++i)
                 w.writeDouble(0.0);
             // Ends after 47 of the 48 doubles, so the reader meets the end of the sub-packet
             // inside the last matrix.
             w.endSubPacket();
         }},
        {"more entries announced than written",
         [](ioWriteContext& w) {
             w.startSubPacket();
             w.writeBool(false);
             packetFile::writeIrradiance(w, sampleIrradiance(3.0));
             w.writeReference(nullptr, 0);
             // Announces the largest int but writes one entry. The reader has to run out of
             // entries and fail, without having stored the first one or relied on the count.
             w.writeInt(2147483647);
             w.startSubPacket();
             w.writeInt(1);
             w.writeReference(nullptr, 0);
             w.endSubPacket();
             w.endSubPacket();
         }},
    };
    ImageBasedLighting target;
    lum::Reference<Image> ownProbe(smallImage(8, 4, 9.0f)), ownMap(cacheImage(7.0f));
    const std::string own = dir.file("own.pkt");
    Alterations ownState;
    ownState.irradiance = sampleIrradiance(-1.0);
    ownState.images = {{1, ownMap.get()}};
    writePacket(own, ownProbe.get(), {3}, ownState);
    readPacket(target, own);
    const Snapshot before(target);
    for (const Case& c : cases) {
        const std::string path = dir.file("shape.pkt");
        {
            // The inner scope ends the writer's life before the same path is opened for reading.
            ioFileWriteContext w(path.c_str());
            c.write(w);
            ASSERT_TRUE(w.close()) << c.name;
        }
        ioFileReadContext r(path.c_str());
        // Unlike the damaged files, these open without error; it is the sequence of values that
        // does not match.
        ASSERT_TRUE(r.ok()) << c.name;
        target.readSubPacket(r);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_TRUE(Snapshot(target) == before) << c.name;
    }
}

TEST(LightingPersistence, ProbeOfAnotherPixelTypeStaysUnlit) {
    // Only a packet can hand the object a probe that is not kFloat3; it is
    // kept as the probe, but no lighting can be computed from it.
    lighttest::useRotationTable();
    TempFolder dir;
    lum::Reference<Image> half4(new TypedImage<FloatPixel4<half>>());
    // 8 x 4 keeps the 2:1 shape, so the image passes as a probe and differs from a normal one in
    // its pixel type alone.
    half4->allocate(8, 4);
    const std::string path = dir.file("half.pkt");
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    Alterations alt;
    alt.irradiance = sampleIrradiance(2.0);
    alt.images = {{0, half4.get()}};
    writePacket(path, probe.get(), {}, alt);
    ImageBasedLighting ibl;
    readPacket(ibl, path);
    ASSERT_TRUE(ibl.haveUsableLightProbe());
    Irradiance irr;
    // Nothing can be computed from this probe, so the call has to leave the record read from the
    // file as the answer.
    ibl.getIrradiance(irr, nullptr);
    Irradiance expected = sampleIrradiance(2.0);
    EXPECT_EQ(std::memcmp(&irr, &expected, sizeof irr), 0) << "the stored record";
    EXPECT_FALSE(ibl.hasLightCoeffs());
    CountingReflectance rf(1);
    EXPECT_EQ(ibl.getSpecularMap(rf, nullptr), nullptr);
    // Unlike a reflectance with a zero norm, which leaves an empty entry, this failure adds
    // nothing to the cache.
    EXPECT_EQ(ibl.specularMapCount(), 0);
}

TEST(LightingPersistence, ARestoreIntoALitObjectEqualsARestoreIntoAFreshOne) {
    // Restoring B's file into an object lit with A must leave nothing of A:
    // not A's cached maps under keys the file lacks, not A's lighting behind
    // the next map.
    lighttest::useRotationTable();
    TempFolder dir;
    lum::Reference<Image> probeA(lighttest::makeProbe(400, 200));
    // Differs from probe A at every scale, with red rising by row and green falling by column.
    // Green goes from 2.0 at x = 0 to 0.404 at x = 399, so no channel turns negative.
    lum::Reference<Image> probeB(lighttest::makeImage(400, 200, [](int x, int y) {
        return FloatPixel3<float>(0.1f + 0.01f * y, 2.0f - 0.004f * x, 0.5f);
    }));
    // Exponent 8 is cached by both objects, 32 by the one lit with A alone, and 16 by neither, so
    // its map has to be computed after the restore.
    const PhongReflectance phong8(8), phong32(32), phong16(16);
    testing::internal::CaptureStdout(); // the order analysis of each map

    ImageBasedLighting b;
    lumUtil::Error error;
    b.setLightProbe(static_cast<Float3Image*>(probeB.get()), error);
    ASSERT_TRUE(b.getSpecularMap(phong8, nullptr));
    const std::string fileB = dir.file("b.pkt");
    save(b, fileB);

    ImageBasedLighting litWithA;
    litWithA.setLightProbe(static_cast<Float3Image*>(probeA.get()), error);
    // Leaves a map lit by A under the same key as the one in B's file, which the restore has to
    // replace.
    ASSERT_TRUE(litWithA.getSpecularMap(phong8, nullptr));
    ASSERT_TRUE(litWithA.getSpecularMap(phong32, nullptr));
    readPacket(litWithA, fileB);
    ImageBasedLighting fresh;
    readPacket(fresh, fileB);

    EXPECT_EQ(litWithA.specularMapKeys(), fresh.specularMapKeys());
    EXPECT_EQ(litWithA.findSpecularMapEntry(phong32.getKey()), nullptr);
    const EnvironmentMap* restored = litWithA.getSpecularMap(phong8, nullptr);
    ASSERT_TRUE(restored);
    // Both maps come from the same file, so they must agree byte for byte; a map left over from A
    // would differ.
    EXPECT_TRUE(samePixels(*restored->image, *fresh.getSpecularMap(phong8, nullptr)->image));
    // Computed after the restore from whatever lighting the object now holds. Coefficients of A
    // that outlived the read would show up here and not in the restored maps.
    const EnvironmentMap* next = litWithA.getSpecularMap(phong16, nullptr);
    const EnvironmentMap* expected = fresh.getSpecularMap(phong16, nullptr);
    ASSERT_TRUE(next && expected);
    EXPECT_TRUE(samePixels(*next->image, *expected->image)) << "the new map is lit by B";
    Irradiance fromLit, fromFresh;
    litWithA.getIrradiance(fromLit, nullptr);
    fresh.getIrradiance(fromFresh, nullptr);
    EXPECT_EQ(std::memcmp(&fromLit, &fromFresh, sizeof fromLit), 0);
    testing::internal::GetCapturedStdout();
}

TEST(LightingPersistence, NonFiniteValuesAreRefusedThoughTheChecksumHolds) {
    // The writer checksums whatever it is given: a NaN or an infinity in the
    // irradiance, the probe or a cached map makes a well-formed file, whose
    // values would come back from every lookup. The reader refuses it whole.
    TempFolder dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    lum::Reference<Image> nanProbe(lighttest::makeImage(8, 4, [&](int x, int y) {
        // One bad value in one channel, away from the edges, so checking just the first pixel or
        // the red channel would miss it.
        return FloatPixel3<float>(1.0f, x == 5 && y == 2 ? nan : 0.5f, 0.25f);
    }));
    lum::Reference<Image> halfProbe(new TypedImage<FloatPixel4<half>>());
    halfProbe->allocate(8, 4);
    // The infinity sits in the alpha channel of a half image, so the check has to cover the fourth
    // channel and the half type too.
    typed<FloatPixel4<half>> (*halfProbe)(3, 1).a = half(inf);
    lum::Reference<Image> good(cacheImage(2.0f));
    lum::Reference<Image> infMap(lighttest::makeImage(200, 100, [&](int x, int y) {
        // The very last pixel and a negative infinity: the scan has to reach the end of the map
        // and cannot rely on an upper limit alone.
        return FloatPixel3<float>(x == 199 && y == 99 ? -inf : 1.0f, 1.0f, 1.0f);
    }));
    Irradiance nanIrradiance = sampleIrradiance(1.0);
    // The two records put the bad value in different channels and positions, one inside the green
    // matrix and one at the start of the blue one.
    nanIrradiance.green.m[2][3] = double(nan);
    Irradiance infIrradiance = sampleIrradiance(1.0);
    infIrradiance.blue.m[0][0] = double(inf);

    ImageBasedLighting target;
    {
        const std::string own = dir.file("own.pkt");
        Alterations ownState;
        ownState.images = {{1, good.get()}};
        writePacket(own, probe.get(), {2}, ownState);
        readPacket(target, own);
    }
    const Snapshot before(target);
    struct Case {
        const char* name;
        Alterations alterations;
        const char* reason;
    };
    // Each case holds a copy of its irradiance but plain pointers to its images, so the references
    // above must stay alive until the loop ends.
    std::vector<Case> cases(5);
    cases[0] = {"NaN irradiance", {}, "NaN or infinite values in its irradiance"};
    cases[0].alterations.irradiance = nanIrradiance;
    cases[1] = {"infinite irradiance", {}, "NaN or infinite values in its irradiance"};
    cases[1].alterations.irradiance = infIrradiance;
    cases[2] = {"NaN probe pixel", {}, "NaN or infinite values in its probe's pixels"};
    cases[2].alterations.images = {{0, nanProbe.get()}};
    cases[3] = {"infinite half probe pixel", {}, "NaN or infinite values in its probe's pixels"};
    cases[3].alterations.images = {{0, halfProbe.get()}};
    cases[4] = {"infinite map pixel", {}, "NaN or infinite values in its specular map under key 9"};
    // As with the maps of another shape, a good entry precedes the bad one, so a partial restore
    // would be seen.
    cases[4].alterations.images = {{1, good.get()}, {2, infMap.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("crafted.pkt");
        // The source starts from the finite probe each time, and the alterations bring in the bad
        // value while the file is written.
        writePacket(path, probe.get(), {4, 9}, c.alterations);
        ioFileReadContext r(path.c_str());
        ASSERT_TRUE(r.ok()) << r.error().message();
        target.readSubPacket(r);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), packetFile::kRefused);
        EXPECT_NE(std::string(r.error().message()).find(c.reason), std::string::npos)
            << r.error().message();
        // One snapshot serves all the cases, so each refusal is checked against the same untouched
        // state.
        EXPECT_TRUE(Snapshot(target) == before);
    }
}
