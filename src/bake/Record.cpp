// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Record.h>

#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/file/Text.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <cstdio>

namespace lumImage::bake {

std::string packetReason(const std::string& path, const char* message) {
    std::string m = message;
    // Format messages start with the quoted name, file errors with "name: ".
    for (const std::string& prefix : {"\"" + path + "\" ", path + ": "}) {
        if (m.rfind(prefix, 0) == 0)
            return m.substr(prefix.size());
    }
    return m;
}

std::string sizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir == ".")
        return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

std::string packetPath(const std::string& outDir, const std::string& save) {
    if (save.empty() || save.find('/') != std::string::npos)
        return save;
    return joinPath(outDir, save);
}

namespace {

// A string as nlohmann's serializer escapes it (ensure_ascii off: valid
// non-ASCII characters are copied), with the surrogate escape for the bytes
// its serializer refuses.
void writeJsonString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    const auto unicodeEscape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(code >> shift) & 15];
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out += '"';
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        const size_t length = utf8SequenceLength(s + i, n - i);
        if (length == 0) {
            unicodeEscape(0xDC00u + b);
            ++i;
            continue;
        }
        switch (b) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (b < 0x20)
                unicodeEscape(b);
            else
                out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

// nlohmann's layout: "{\n", each member on its own line at one more indent
// ("key": value), members split by ",\n", then the closing brace on a line of
// its own; empty containers as "{}" and "[]"; without indent, ":" and ","
// alone.
void writeJson(std::string& out, const json& j, int indent, int depth) {
    const bool pretty = indent >= 0;
    const std::string inner = pretty ? std::string(size_t(indent) * size_t(depth + 1), ' ') : "";
    const std::string outer = pretty ? std::string(size_t(indent) * size_t(depth), ' ') : "";
    if (j.is_object() || j.is_array()) {
        const bool object = j.is_object();
        if (j.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        if (pretty)
            out += '\n';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first)
                out += pretty ? ",\n" : ",";
            first = false;
            out += inner;
            if (object) {
                writeJsonString(out, it.key());
                out += pretty ? ": " : ":";
            }
            writeJson(out, it.value(), indent, depth + 1);
        }
        if (pretty) {
            out += '\n';
            out += outer;
        }
        out += object ? '}' : ']';
    } else if (j.is_string()) {
        writeJsonString(out, j.get_ref<const std::string&>());
    } else {
        out += j.dump(); // numbers, booleans and null: no string inside
    }
}

} // namespace

std::string jsonText(const json& j, int indent) {
    std::string out;
    writeJson(out, j, indent, 0);
    return out;
}

json irradianceJson(const lumImage::Irradiance& irr) {
    double coeffs[3][9];
    readIrradianceCoefficients(irr, coeffs);
    const char* names[3] = {"red", "green", "blue"};
    const lumLinear::ProjMatrix* mats[3] = {&irr.red, &irr.green, &irr.blue};
    json j;
    j["basis"] = {"(0,0)",  "(1,-1)", "(1,0)", "(1,1)", "(2,-2)",
                  "(2,-1)", "(2,0)",  "(2,1)", "(2,2)"};
    j["frame"] = "normals mirrored in x and y: (-x, -y, z) for a map direction (x, y, z)";
    for (int c = 0; c < 3; ++c) {
        j["coefficients"][names[c]] = std::vector<double>(coeffs[c], coeffs[c] + 9);
        json m = json::array();
        for (int r = 0; r < 4; ++r)
            m.push_back(std::vector<double>(mats[c]->m[r], mats[c]->m[r] + 4));
        j["matrices"][names[c]] = m;
    }
    return j;
}

} // namespace lumImage::bake
