// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Record.h>

#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Lighting.h>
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
