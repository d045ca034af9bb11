// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "LightingTestUtil.h"

#include <lumImage/host/PacketFile.h>
#include <lumImage/image/ImagePacket.h>

#include <fstream>
#include <iterator>

using namespace lumImage;
using lighttest::CountingReflectance;
using lighttest::TempFolder;

namespace {

using Float3Image = TypedImage<FloatPixel3<float>>;

struct Entry {
    int key;
    Image* image;
};

Irradiance sampleIrradiance(double base) {
    Irradiance irr;
    for (int i = 0; i < 16; ++i) {
        irr.red.m[i / 4][i % 4] = base + i;
        irr.green.m[i / 4][i % 4] = base - i * 0.5;
        irr.blue.m[i / 4][i % 4] = base * i;
    }
    return irr;
}

// A lighting sub-packet written by hand, in the layout writeSubPacket uses,
// so that tests can hold small images and states writeSubPacket would not
// produce.
void writePacket(const std::string& path, bool usable, const Irradiance& irr, const Image* probe,
                 const std::vector<Entry>& entries) {
    ioFileWriteContext w(path.c_str());
    w.startSubPacket();
    w.writeBool(usable);
    packetFile::writeIrradiance(w, irr);
    packetFile::writeImage(w, probe);
    w.writeReference(probe, 0);
    w.writeInt(int(entries.size()));
    for (const Entry& e : entries) {
        packetFile::writeImage(w, e.image);
        w.startSubPacket();
        w.writeInt(e.key);
        w.writeReference(e.image, 0);
        w.endSubPacket();
    }
    w.endSubPacket();
    ASSERT_TRUE(w.close()) << w.error().message();
}

void readPacket(ImageBasedLighting& ibl, const std::string& path) {
    ioFileReadContext r(path.c_str());
    ASSERT_TRUE(r.ok()) << r.error().message();
    ibl.readSubPacket(r);
    ASSERT_TRUE(r.ok()) << r.error().message();
}

void save(ImageBasedLighting& ibl, const std::string& path) {
    ioFileWriteContext w(path.c_str());
    ibl.writeSubPacket(w);
    ASSERT_TRUE(w.close()) << w.error().message();
}

Image* smallImage(int w, int h, float seed) {
    return lighttest::makeImage(
        w, h, [seed](int x, int y) { return FloatPixel3<float>(seed + x, seed * y, 0.25f); });
}

bool samePixels(const Image& a, const Image& b) {
    const size_t bytes = size_t(a.width) * size_t(a.height) * a.pixelSize();
    return a.pixelType == b.pixelType && a.width == b.width && a.height == b.height &&
           (bytes == 0 || std::memcmp(a.data(), b.data(), bytes) == 0);
}

// Everything a reader could change, to show that a failed read changed nothing.
struct Snapshot {
    bool usable;
    const EnvironmentMap* probe;
    Irradiance irradiance;
    std::vector<std::tuple<int, const EnvironmentMap*, bool>> entries;

    explicit Snapshot(ImageBasedLighting& ibl)
        : usable(ibl.haveUsableLightProbe()), probe(ibl.getReflectionMap()),
          irradiance(ibl.storedIrradiance()) {
        for (int key : ibl.specularMapKeys()) {
            const SpecularMapEntry* e = ibl.findSpecularMapEntry(key);
            entries.emplace_back(key, e->specularMap.get(), e->used);
        }
    }
    bool operator==(const Snapshot& o) const {
        return usable == o.usable && probe == o.probe &&
               std::memcmp(&irradiance, &o.irradiance, sizeof irradiance) == 0 &&
               entries == o.entries;
    }
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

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
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(r.readDouble(), 0.0);
    void* probe = &probe;
    r.readReference(probe, 0);
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(r.readInt(), 0);
    r.endSubPacket();
    EXPECT_TRUE(r.ok()) << r.error().message();
    r.readBool();
    EXPECT_FALSE(r.ok()) << "nothing follows the sub-packet";
}

TEST(LightingPersistence, LitObjectRoundTrips) {
    lighttest::useRotationTable();
    TempFolder dir;
    const std::string path = dir.file("lit.pkt");
    ImageBasedLighting ibl;
    lum::Reference<Image> probe(lighttest::makeProbe(200, 100));
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Float3Image*>(probe.get()), error);
    Irradiance irr;
    ibl.getIrradiance(irr, nullptr);
    CountingReflectance refused(4);
    refused.overrideNorm = true;
    refused.forcedNorm = FloatPixel3<double>(0, 0, 0);
    testing::internal::CaptureStdout();
    for (int key : {9, -3, 5})
        ASSERT_NE(ibl.getSpecularMap(CountingReflectance(key), nullptr), nullptr);
    EXPECT_EQ(ibl.getSpecularMap(refused, nullptr), nullptr);
    testing::internal::GetCapturedStdout();
    ibl.markAllSpecularMapsUnused(); // marks are not saved
    save(ibl, path);

    {
        // The stored sequence: flag, irradiance, probe, 4 entries in key order,
        // the refused one with a null reference.
        ioFileReadContext r(path.c_str());
        ASSERT_TRUE(r.ok());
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
        for (int key : {-3, 4, 5, 9}) {
            r.startSubPacket();
            EXPECT_EQ(r.readInt(), key);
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
    EXPECT_FALSE(restored.hasLightCoeffs());
    EXPECT_EQ(std::memcmp(&restored.storedIrradiance(), &irr, sizeof irr), 0);
    ASSERT_NE(restored.getReflectionMap(), nullptr);
    EXPECT_EQ(restored.getReflectionMap()->type, EnvironmentMap::kLatLong);
    EXPECT_TRUE(lighttest::sameImage(*restored.getReflectionMap()->image, *probe));
    EXPECT_EQ(restored.specularMapKeys(), (std::vector<int>{-3, 5, 9}));
    for (int key : {-3, 5, 9}) {
        const SpecularMapEntry* e = restored.findSpecularMapEntry(key);
        ASSERT_TRUE(e && e->specularMap);
        EXPECT_TRUE(e->used);
        EXPECT_EQ(e->specularMap->type, EnvironmentMap::kLatLong);
        const Image& back = *e->specularMap->image;
        EXPECT_TRUE(back.wrapU && !back.wrapV) << "wrap flags from the classification";
        EXPECT_TRUE(samePixels(back, *ibl.findSpecularMapEntry(key)->specularMap->image));
    }
    // The restored maps serve as cache hits.
    CountingReflectance hit(5);
    EXPECT_EQ(restored.getSpecularMap(hit, nullptr),
              restored.findSpecularMapEntry(5)->specularMap.get());
    EXPECT_EQ(hit.calls, 0);
}

TEST(LightingPersistence, UnusableProbesAndEmptyMapsAreNotRestored) {
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    lum::Reference<Image> sphere(smallImage(6, 6, 2.0f));
    lum::Reference<Image> noPixels(new Float3Image());
    lum::Reference<Image> good(smallImage(8, 4, 3.0f));
    struct Case {
        const char* name;
        const Image* probe;
        bool usableFlag;
        bool usable;
    };
    const Case cases[] = {{"null probe with flag set", nullptr, true, false},
                          {"sphere-shaped probe", sphere.get(), true, false},
                          {"probe without pixels", noPixels.get(), true, false},
                          {"flag clear", probe.get(), false, false},
                          {"good", probe.get(), true, true}};
    for (const Case& c : cases) {
        const std::string path = dir.file("case.pkt");
        writePacket(path, c.usableFlag, sampleIrradiance(1.0), c.probe,
                    {{1, noPixels.get()}, {2, nullptr}, {3, sphere.get()}, {4, good.get()}});
        ImageBasedLighting ibl;
        readPacket(ibl, path);
        EXPECT_EQ(ibl.haveUsableLightProbe(), c.usable) << c.name;
        EXPECT_EQ(ibl.getReflectionMap() != nullptr, c.probe == probe.get()) << c.name;
        EXPECT_EQ(ibl.specularMapKeys(), std::vector<int>{4}) << c.name;
        Irradiance expected = sampleIrradiance(1.0);
        EXPECT_EQ(std::memcmp(&ibl.storedIrradiance(), &expected, sizeof expected), 0);
    }
}

TEST(LightingPersistence, ReadingReplacesEntriesAndKeepsTheirMarks) {
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(8, 4, 1.0f));
    lum::Reference<Image> a(smallImage(8, 4, 2.0f)), b(smallImage(8, 4, 3.0f)),
        c(smallImage(8, 4, 4.0f));
    const std::string first = dir.file("first.pkt"), second = dir.file("second.pkt");
    writePacket(first, true, sampleIrradiance(1.0), probe.get(), {{5, a.get()}, {6, b.get()}});
    writePacket(second, true, sampleIrradiance(2.0), probe.get(), {{5, c.get()}});
    ImageBasedLighting ibl;
    readPacket(ibl, first);
    const EnvironmentMap* six = ibl.findSpecularMapEntry(6)->specularMap.get();
    ibl.markAllSpecularMapsUnused();
    readPacket(ibl, second);
    EXPECT_EQ(ibl.specularMapKeys(), (std::vector<int>{5, 6})) << "entries are not removed";
    const SpecularMapEntry* five = ibl.findSpecularMapEntry(5);
    EXPECT_FALSE(five->used) << "an existing entry keeps its mark";
    EXPECT_TRUE(samePixels(*five->specularMap->image, *c));
    EXPECT_EQ(ibl.findSpecularMapEntry(6)->specularMap.get(), six);
}

TEST(LightingPersistence, DamagedFilesChangeNothing) {
    // A small object, saved by writeSubPacket, then every truncation and every
    // single-byte change of the file read into an object with a state of its
    // own: the read must fail and leave that state exactly as it was.
    TempFolder dir;
    lum::Reference<Image> probe(smallImage(4, 2, 1.0f));
    lum::Reference<Image> map1(smallImage(4, 2, 2.0f)), map2(smallImage(2, 1, 3.0f));
    const std::string handmade = dir.file("handmade.pkt"), good = dir.file("good.pkt");
    writePacket(handmade, true, sampleIrradiance(5.0), probe.get(),
                {{1, map1.get()}, {7, map2.get()}});
    ImageBasedLighting source;
    readPacket(source, handmade);
    save(source, good);
    const std::vector<uint8_t> bytes = readFile(good);

    lum::Reference<Image> ownProbe(smallImage(8, 4, 9.0f)), ownMap(smallImage(8, 4, 8.0f));
    const std::string own = dir.file("own.pkt");
    writePacket(own, true, sampleIrradiance(-1.0), ownProbe.get(), {{1, ownMap.get()}});
    ImageBasedLighting target;
    readPacket(target, own);
    target.markAllSpecularMapsUnused();
    const Snapshot before(target);

    const std::string bad = dir.file("bad.pkt");
    int refused = 0;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        std::vector<std::vector<uint8_t>> variants;
        variants.emplace_back(bytes.begin(), bytes.begin() + long(i)); // truncated to i
        if (i < bytes.size()) {
            variants.push_back(bytes);
            variants.back()[i] ^= 0xFF;
            variants.push_back(bytes);
            variants.back()[i] ^= 0x04;
        }
        for (const auto& v : variants) {
            if (v == bytes)
                continue; // truncation to the full length
            writeFile(bad, v);
            ioFileReadContext r(bad.c_str());
            target.readSubPacket(r);
            EXPECT_FALSE(r.ok()) << "byte " << i;
            EXPECT_NE(r.error().code(), 0);
            EXPECT_NE(std::string(r.error().message()), "");
            ASSERT_TRUE(Snapshot(target) == before) << "changed by a damaged file, byte " << i;
            ++refused;
        }
    }
    EXPECT_EQ(refused, int(3 * bytes.size()));

    // The intact file does change it.
    readPacket(target, good);
    EXPECT_FALSE(Snapshot(target) == before);
    EXPECT_TRUE(samePixels(*target.getReflectionMap()->image, *probe));
}

TEST(LightingPersistence, PacketsOfAnotherShapeChangeNothing) {
    TempFolder dir;
    struct Case {
        const char* name;
        void (*write)(ioWriteContext&);
    };
    const Case cases[] = {
        {"no sub-packet", [](ioWriteContext& w) { w.writeBool(true); }},
        {"int for the flag",
         [](ioWriteContext& w) {
             w.startSubPacket();
             w.writeInt(1);
             w.endSubPacket();
         }},
        {"irradiance cut short",
         [](ioWriteContext& w) {
             w.startSubPacket();
             w.writeBool(false);
             for (int i = 0; i < 47; ++i)
                 w.writeDouble(0.0);
             w.endSubPacket();
         }},
        {"more entries announced than written",
         [](ioWriteContext& w) {
             w.startSubPacket();
             w.writeBool(false);
             packetFile::writeIrradiance(w, sampleIrradiance(3.0));
             w.writeReference(nullptr, 0);
             w.writeInt(2147483647);
             w.startSubPacket();
             w.writeInt(1);
             w.writeReference(nullptr, 0);
             w.endSubPacket();
             w.endSubPacket();
         }},
    };
    ImageBasedLighting target;
    lum::Reference<Image> ownProbe(smallImage(8, 4, 9.0f));
    const std::string own = dir.file("own.pkt");
    writePacket(own, true, sampleIrradiance(-1.0), ownProbe.get(), {{3, ownProbe.get()}});
    readPacket(target, own);
    const Snapshot before(target);
    for (const Case& c : cases) {
        const std::string path = dir.file("shape.pkt");
        {
            ioFileWriteContext w(path.c_str());
            c.write(w);
            ASSERT_TRUE(w.close()) << c.name;
        }
        ioFileReadContext r(path.c_str());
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
    half4->allocate(8, 4);
    const std::string path = dir.file("half.pkt");
    writePacket(path, true, sampleIrradiance(2.0), half4.get(), {});
    ImageBasedLighting ibl;
    readPacket(ibl, path);
    ASSERT_TRUE(ibl.haveUsableLightProbe());
    Irradiance irr;
    ibl.getIrradiance(irr, nullptr);
    Irradiance expected = sampleIrradiance(2.0);
    EXPECT_EQ(std::memcmp(&irr, &expected, sizeof irr), 0) << "the stored record";
    EXPECT_FALSE(ibl.hasLightCoeffs());
    CountingReflectance rf(1);
    EXPECT_EQ(ibl.getSpecularMap(rf, nullptr), nullptr);
    EXPECT_EQ(ibl.specularMapCount(), 0);
}
