// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/file/Paths.h>

#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace lumImage::bake {

namespace {

// Splits a path into its components from the root down, so that relativePath can compare two paths
// element by element. An empty result stands for the root.
std::vector<std::string> absoluteParts(const std::string& path) {
    std::string full = path;
    // realpath resolves symbolic links but fails when the path does not exist; the path is then
    // made absolute from its text alone.
    if (char* real = realpath(path.c_str(), nullptr)) {
        full = real;
        // Given nullptr, realpath allocates the result, which the caller must free.
        std::free(real);
    } else if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            full = std::string(cwd) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t next = full.find('/', pos);
        if (next == std::string::npos)
            next = full.size();
        const std::string part = full.substr(pos, next - pos);
        // A ".." at the root drops nothing: "/../a" gives just "a".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    return parts;
}

} // namespace

std::string relativePath(const std::string& fromDir, const std::string& target) {
    const std::vector<std::string> from = absoluteParts(fromDir.empty() ? "." : fromDir);
    const std::vector<std::string> to = absoluteParts(target);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    std::string out;
    // With no shared component, which includes fromDir being the root, the result is an absolute
    // path.
    if (common == 0) {
        for (const std::string& p : to)
            out += "/" + p;
        return out.empty() ? "/" : out;
    }
    // One step up for each component left in from: /a/b/c to /a/d/e shares "a" and gives
    // "../../d/e".
    for (size_t i = common; i < from.size(); ++i)
        out += "../";
    for (size_t i = common; i < to.size(); ++i)
        out += to[i] + (i + 1 < to.size() ? "/" : "");
    return out.empty() ? "." : out;
}

} // namespace lumImage::bake
