// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The command line as a user meets it: file names that are not UTF-8 bake
// and are written into documents losslessly, messages that quote a file's
// bytes stay one printable line, command lines that do not parse get one line
// and status 2, and --save follows one rule for one probe and for a batch.
#include "TestFiles.h"

#include <lumImage/bake/Record.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

using lumibl_test::ScratchDir;
using lumibl_test::ToolRun;

namespace {

std::string probe(const char* name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name;
}

/// The lines of `text`, each without its newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

/// Whether `text` holds a byte a terminal acts on: C0 controls but the
/// newline, and DEL.
bool holdsControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return true;
    return false;
}

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

/// A PNG chunk with its length and a correct CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(uint32_t(data.size())) + type + data + bigEndian(crc32(type + data));
}

} // namespace

TEST(JsonText, IsNlohmannsDumpForUtf8Documents) {
    nlohmann::json j;
    j["text"] = {"plain",
                 "quote \" and backslash \\",
                 "tab\tnew\nline\rform\fback\b",
                 std::string("nul \0 and \x01\x1f\x7f", 13),
                 "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
                 ""};
    j["numbers"] = {0, -3, 4294967296ull, 0.1, 1e-05, -2.5e300, 1.0, 3.14159265358979};
    j["nested"] = {{"empty object", nlohmann::json::object()},
                   {"empty array", nlohmann::json::array()},
                   {"flags", {true, false, nullptr}},
                   {"deeper", {{"a", {{"b", {1, 2}}}}}}};
    j["\xc3\xa9 key \""] = "value";
    for (int indent : {2, 4, 0, -1}) {
        SCOPED_TRACE(indent);
        EXPECT_EQ(lumImage::bake::jsonText(j, indent), j.dump(indent));
    }
    EXPECT_EQ(lumImage::bake::jsonText(nlohmann::json::object()), "{}");
    EXPECT_EQ(lumImage::bake::jsonText("x"), "\"x\"");
}

TEST(JsonText, BytesThatAreNotUtf8AreSurrogateEscapes) {
    struct Case {
        std::string bytes, json;
    };
    const std::vector<Case> cases = {
        {"caf\xe9.exr", R"("caf\udce9.exr")"},
        {"\xff\xfe", R"("\udcff\udcfe")"},
        {"\x80 stray continuation", R"("\udc80 stray continuation")"},
        {"cut \xe2\x82", R"("cut \udce2\udc82")"},
        {"cut \xe2\x82x", R"("cut \udce2\udc82x")"},
        {"overlong \xc0\xaf \xe0\x80\xaf", R"("overlong \udcc0\udcaf \udce0\udc80\udcaf")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \udced\udca0\udc80")"},
        {"beyond U+10FFFF \xf4\x90\x80\x80", R"("beyond U+10FFFF \udcf4\udc90\udc80\udc80")"},
        {"kept \xf4\x8f\xbf\xbf \xed\x9f\xbf", "\"kept \xf4\x8f\xbf\xbf \xed\x9f\xbf\""},
        {"with \xe9\nnewline", R"("with \udce9\nnewline")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(lumImage::bake::jsonText(c.bytes), c.json);
        // Inside a document, keys included: never the exception of dump(),
        // and dump()'s own text where it has one (the edges of UTF-8).
        const nlohmann::json document = {{c.bytes, {{"file", c.bytes}}}};
        if (c.json.find("\\udc") != std::string::npos)
            EXPECT_THROW((void)document.dump(2), nlohmann::json::type_error);
        else
            EXPECT_EQ(lumImage::bake::jsonText(document), document.dump(2));
        EXPECT_EQ(lumImage::bake::jsonText(document, -1),
                  "{" + c.json + ":{\"file\":" + c.json + "}}");
    }
}

TEST(PrintableLine, EscapesControlsAndBytesThatAreNotUtf8) {
    struct Case {
        std::string text, line;
    };
    const std::vector<Case> cases = {
        {"probe.exr: file is empty", "probe.exr: file is empty"},
        {"a\nlumibl: wrote /etc/passwd", R"(a\nlumibl: wrote /etc/passwd)"},
        {"\r\t\x1b[2J\x07\x7f", R"(\r\t\x1b[2J\x07\x7f)"},
        {std::string("nul\0", 4), R"(nul\x00)"},
        {"caf\xe9 \xff", R"(caf\xe9 \xff)"},
        {"csi \xc2\x9b"
         "31m, nbsp \xc2\xa0",
         "csi \\xc2\\x9b31m, nbsp \xc2\xa0"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"cut \xe2\x82", R"(cut \xe2\x82)"},
        {"already \\x1b escaped", "already \\x1b escaped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lumImage::bake::printableLine(c.text), c.line);
        EXPECT_EQ(lumImage::bake::printableLine(c.line), c.line) << "not the same line twice";
        EXPECT_EQ(std::string(lumImage::bake::fileFailure("f", c.text).what()), "f: " + c.line);
    }
}

// A probe whose name is not UTF-8 bakes, with and without --json; the
// document and the record keep the name's bytes as surrogate escapes, and
// the files are written under the name's own bytes.
TEST(NonUtf8Names, AProbeBakesAndItsDocumentsKeepTheName) {
    ScratchDir dir;
    const std::string name = "caf\xe9";
    const std::string escaped = R"(caf\udce9)";
    ASSERT_EQ(lumibl_test::runLumibl(dir, {"-q", "convert", probe("city.exr"),
                                           dir.file(name + ".exr"), "--size", "64"})
                  .status,
              0);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        const std::string out = dir.file(json ? "json" : "text");
        std::vector<std::string> args = {"bake",   dir.file(name + ".exr"), "-o", out, "--brdf",
                                         "lambert"};
        if (json)
            args.insert(args.begin(), "--json");
        const ToolRun r = lumibl_test::runLumibl(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lumibl_test::listFolder(out),
                  (std::vector<std::string>{name + ".irradiance.json", name + ".lambert.exr",
                                            name + ".preview.png"}));
        const std::string record = lumibl_test::readText(out + "/" + name + ".irradiance.json");
        EXPECT_NE(record.find("\"name\": \"" + escaped + "\""), std::string::npos) << record;
        if (json)
            EXPECT_NE(r.out.find("\"" + out + "/" + escaped + ".lambert.exr\""), std::string::npos)
                << r.out;
        else
            EXPECT_NE(r.out.find("wrote " + out + "/" + name + ".lambert.exr\n"), std::string::npos)
                << r.out;
    }
}

// One probe that fails with such a name in its message: the batch still
// prints its whole document, the failure in it as one printable line.
TEST(NonUtf8Names, ACorruptProbeWithSuchANameKeepsTheBatchDocument) {
    ScratchDir dir;
    const std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(lumibl_test::runLumibl(
                  dir, {"-q", "convert", probe("city.exr"), in + "/good.exr", "--size", "64"})
                  .status,
              0);
    const std::string good = lumibl_test::readText(in + "/good.exr");
    lumibl_test::writeBytes(in + "/bad\xff.exr",
                            std::vector<uint8_t>(good.begin(), good.begin() + 300));
    const ToolRun r = lumibl_test::runLumibl(
        dir, {"--json", "bake", in, "-o", dir.file("out"), "--brdf", "lambert", "--jobs", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"("path": ")" + in + R"(/bad\udcff.exr")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("error": ")" + in + R"(/bad\\xff.exr: truncated or corrupt)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(R"("baked": 1)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("lumibl: [1/2] bad\\xff: failed: " + in + "/bad\\xff.exr: truncated"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\xff'), std::string::npos) << r.err;
}

// Bytes of a file quoted in an error (an OpenEXR attribute name, a PNG chunk
// type) cannot add lines to it nor send the terminal sequences.
TEST(OneLineMessages, BytesOfAFileAreEscaped) {
    ScratchDir dir;
    const float pixels[2 * 1 * 3] = {1, 1, 1, 1, 1, 1};
    lumImage::bake::writeExrFile(dir.file("base.exr"), 2, 1, pixels);
    const std::string base = lumibl_test::readText(dir.file("base.exr"));
    ASSERT_GT(base.size(), 8u);
    // An attribute first in the header whose name forges a line of the tool's
    // and whose value claims more bytes than the file has.
    const std::string forged = "x\nlumibl: wrote /etc/passwd\n\x1b[2K";
    std::string exr = base.substr(0, 8) + forged + '\0' + "string" + '\0' +
                      std::string("\xff\xff\xff\x7f", 4) + base.substr(8);
    lumibl_test::writeBytes(dir.file("forged.exr"), std::vector<uint8_t>(exr.begin(), exr.end()));

    // A critical chunk whose type is a newline and a cursor movement.
    const std::string ihdr = bigEndian(2) + bigEndian(1) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string png = "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) +
                            pngChunk("\n\x1b[A", "lumibl: wrote /etc/passwd") +
                            pngChunk("IEND", "");
    lumibl_test::writeBytes(dir.file("forged.png"), std::vector<uint8_t>(png.begin(), png.end()));

    for (const char* file : {"forged.exr", "forged.png"}) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"info", dir.file(file)}, {"bake", dir.file(file), "-o", dir.file("out")}}) {
            SCOPED_TRACE(args[0] + " " + file);
            const ToolRun r = lumibl_test::runLumibl(dir, args);
            EXPECT_EQ(r.status, 1);
            const std::vector<std::string> got = lines(r.err);
            ASSERT_EQ(got.size(), 1u) << r.err;
            EXPECT_EQ(got[0].rfind("lumibl: error: " + dir.file(file) + ": ", 0), 0u) << r.err;
            EXPECT_FALSE(holdsControlBytes(r.err)) << r.err;
        }
    }
    const ToolRun exrInfo = lumibl_test::runLumibl(dir, {"info", dir.file("forged.exr")});
    EXPECT_NE(exrInfo.err.find(R"(x\nlumibl: wrote /etc/passwd\n\x1b[2K)"), std::string::npos)
        << exrInfo.err;
}

// Usage errors: one line with the tool's prefix and status 2; help and
// version on standard output with status 0.
TEST(UsageErrors, OneLineAndStatusTwo) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"bake", "--frame", "unity"}, "--frame: unity not in"},
        {{"bake", "--cube", "0"}, "--cube"},
        {{"bake", "--bogus"}, "--bogus"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"bakee"}, "unknown subcommand 'bakee'; did you mean 'bake'?"},
        {{"-q", "inspekt", "x.lum"}, "unknown subcommand 'inspekt'; did you mean 'inspect'?"},
        {{"rotation"}, "did you mean 'rotation-table'?"},
        {{"frobnicate"}, "unknown subcommand 'frobnicate' (expected bake, preview, convert"},
        {{}, "A subcommand is required"},
        {{"info"}, "PROBE is required"},
        {{"bake", "--frame", "a\nlumibl: wrote /etc/passwd"}, "--frame: a\\nlumibl: wrote"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const ToolRun r = lumibl_test::runLumibl(dir, c.args);
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> got = lines(r.err);
        ASSERT_EQ(got.size(), 1u) << r.err;
        EXPECT_EQ(got[0].rfind("lumibl: error: ", 0), 0u) << r.err;
        EXPECT_NE(got[0].find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"bake", "--help"}, {"--version"}}) {
        const ToolRun r = lumibl_test::runLumibl(dir, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_FALSE(r.out.empty());
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

// --save: a file name alone lands in the output folder, for one probe as for
// each probe of a batch; a path with a folder is used as given, which a batch
// refuses before it bakes anything.
TEST(SavedPacket, AFileNameLandsInTheOutputFolder) {
    ScratchDir dir;
    const std::string in = dir.file("in");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    for (const char* name : {"city", "studio"})
        ASSERT_EQ(lumibl_test::runLumibl(dir, {"-q", "convert",
                                               probe((std::string(name) + ".exr").c_str()),
                                               in + "/" + name + ".exr", "--size", "64"})
                      .status,
                  0);
    ASSERT_EQ(mkdir(dir.file("packets").c_str(), 0755), 0);
    lumibl_test::ToolRunOptions inScratch;
    inScratch.cwd = dir.path();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> packets; // relative to the scratch folder
    };
    const std::vector<Case> cases = {
        {{"in/city.exr", "-o", "one", "--save", "light.lum"}, {"one/light.lum"}},
        {{"in/city.exr", "-o", "two", "--save", "packets/city.lum"}, {"packets/city.lum"}},
        {{"in/city.exr", "-o", "three", "--save", dir.file("packets/abs.lum")},
         {"packets/abs.lum"}},
        {{"in/city.exr", "--save", "here.lum"}, {"here.lum"}},
        {{"in", "-o", "batch", "--save", "light.lum"},
         {"batch/city/light.lum", "batch/studio/light.lum"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2] + " " + c.args.back());
        std::vector<std::string> args = {"bake", "--brdf", "lambert", "--no-preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = lumibl_test::runLumibl(dir, args, inScratch);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& p : c.packets) {
            EXPECT_FALSE(lumibl_test::readText(dir.file(p)).empty()) << p;
            const std::string named = p == "packets/abs.lum" ? dir.file(p) : p;
            EXPECT_NE(r.out.find("wrote " + named + "\n"), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(lumibl_test::readText(dir.file("light.lum")).empty())
        << "saved in the current folder";
    for (const char* save : {"packets/x.lum", "/tmp/x.lum"}) {
        const ToolRun r = lumibl_test::runLumibl(
            dir, {"bake", "in", "-o", "refused", "--brdf", "lambert", "--save", save}, inScratch);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("lumibl: error: ") + save +
                             ": --save in a batch needs a file name"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(lumibl_test::listFolder(dir.file("refused")).empty());
    }
}
