// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// load_probe and save_exr: the tool's probe reader and OpenEXR writer with
// numpy arrays, top row first as Python's image libraries have it (the
// library's images keep the bottom row first, ProbeIO.h).
#include "Module.h"

#include <lumImage/bake/Frames.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/OutputFile.h>

#include <cmath>
#include <cstring>
#include <set>

namespace lumpy {

namespace {

// Gives the bare class name for messages: "list" rather than "<class 'list'>".
std::string typeName(py::handle value) {
    return py::str(py::type::of(value).attr("__name__"));
}

// Writes the shape as Python prints a tuple: one axis of 5 gives "(5,)" with the trailing comma,
// and a 4 x 6 colour image gives "(4, 6, 3)".
std::string shapeText(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// Returns the pairs in the dict's own insertion order. None gives an empty list, and the first bad
// entry ends the whole call with an exception.
lumImage::bake::ExrAttributes attributesArgument(py::handle value) {
    lumImage::bake::ExrAttributes out;
    if (value.is_none())
        return out;
    if (!py::isinstance<py::dict>(value))
        throw py::type_error("attributes must be a dict of str to str, not " + typeName(value));
    for (const auto& [k, v] : py::reinterpret_borrow<py::dict>(value)) {
        if (!py::isinstance<py::str>(k) || !py::isinstance<py::str>(v))
            throw py::type_error("attributes must be a dict of str to str (got " + typeName(k) +
                                 " to " + typeName(v) + ")");
        const std::string name = k.cast<std::string>();
        // An empty string means the name is usable; any other text is the reason, which becomes
        // the ValueError message as it stands.
        const std::string problem = lumImage::bake::exrAttributeNameProblem(name);
        if (!problem.empty())
            throw py::value_error(problem);
        out.emplace_back(name, v.cast<std::string>());
    }
    return out;
}

} // namespace

// The type, shape, sample kind and size are checked in that order before anything is converted, so
// a refused array costs no copy. The result owns its samples: tightly packed RGB floats with the
// top row first.
TopFirstPixels pixelsFromArray(py::handle value, const char* what) {
    if (!py::isinstance<py::array>(value))
        throw py::type_error(std::string(what) + " must be a numpy array of shape (H, W, 3), not " +
                             typeName(value));
    py::array a = py::reinterpret_borrow<py::array>(value);
    // The number of axes must be tested first, because asking for shape(2) is only valid once a
    // third axis is known to exist.
    if (a.ndim() != 3 || a.shape(2) != 3) {
        std::string hint;
        if (a.ndim() == 3 && a.shape(2) == 4)
            hint = "; pass array[..., :3] to drop the alpha channel";
        else if (a.ndim() == 2)
            hint = "; stack a grey image into three channels";
        throw py::value_error(std::string(what) + " must have shape (H, W, 3), not " +
                              shapeText(a) + hint);
    }
    const char kind = a.dtype().kind();
    // Integer images (kind 'u' or 'i') are refused here and never rescaled. Extended floats also
    // have kind 'f', so the 8-byte limit is what keeps 12-byte and 16-byte samples out.
    if (kind != 'f' || a.itemsize() > 8)
        throw py::value_error(std::string(what) +
                              " must hold float16, float32 or float64 samples, not " +
                              std::string(py::str(a.dtype())));
    if (a.shape(0) < 1 || a.shape(1) < 1)
        throw py::value_error(std::string(what) + " is empty: shape " + shapeText(a));
    // The limit keeps the int casts below exact and bounds the copy: 8192 x 8192 x 3 samples are
    // 201326592 floats, or 768 MiB.
    if (a.shape(0) > 8192 || a.shape(1) > 8192)
        throw py::value_error(std::string(what) + " is larger than 8192 x 8192: shape " +
                              shapeText(a));
    // Any memory order and any float width: one C-ordered float32 copy.
    auto floats = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!floats)
        throw py::error_already_set();
    TopFirstPixels p;
    p.height = int(a.shape(0));
    p.width = int(a.shape(1));
    // The factors are widened to size_t before multiplying, so the product is not formed in int.
    p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
    // One flat copy is enough because the converted array is C-ordered and contiguous, which is
    // the layout of p.rgb. The caller's own array may have strides or Fortran order and could not
    // be copied this way.
    std::memcpy(p.rgb.data(), floats.data(), p.rgb.size() * sizeof(float));
    return p;
}

// Makes a new array that shares no memory with the image, and turns the rows over on the way.
py::array_t<float> arrayFromImage(const lumImage::bake::RgbImage& image) {
    const int w = image.width, h = image.height;
    py::array_t<float> out({py::ssize_t(h), py::ssize_t(w), py::ssize_t(3)});
    float* dst = out.mutable_data();
    for (int y = 0; y < h; ++y) {
        // Output row y comes from image row h - 1 - y, since the image keeps its bottom row first.
        // With h = 100, the first output row reads row 99, which starts at pixel 99 * w.
        const lumImage::FloatPixel3<float>* src = image.pixels + size_t(h - 1 - y) * size_t(w);
        // The destination pointer runs on from row to row and is never reset, which works because
        // the new array is packed.
        for (int x = 0; x < w; ++x, dst += 3) {
            dst[0] = src[x].r;
            dst[1] = src[x].g;
            dst[2] = src[x].b;
        }
    }
    return out;
}

void defineImages(py::module_& m) {
    m.def(
        "load_probe",
        [](py::object path) {
            const std::string p = pathArgument(path, "path");
            // The block works on C++ data alone. The file is returned by value, and the numpy
            // array is made from it afterwards, where Python objects may be created.
            lumImage::bake::ProbeFile file = released([&] {
                lumImage::bake::ProbeFile f = lumImage::bake::loadProbe(p);
                if (f.nonFinite > 0)
                    queueLogLine(kWarning, p + ": " + std::to_string(f.nonFinite) +
                                               " NaN or infinite samples replaced by 0");
                for (const std::string& w : f.warnings)
                    queueLogLine(kWarning, w);
                return f;
            });
            return arrayFromImage(file.rgb());
        },
        py::arg("path"),
        "Reads a light probe (OpenEXR, Radiance .hdr, PFM, PNG or JPEG, recognised from its "
        "first bytes) as an (H, W, 3) float32 array, top row first. NaN and infinite samples "
        "become 0, with a warning on the \"lumimage\" logger.");

    m.def(
        "save_exr",
        [](py::object path, py::object array, py::object attributes, bool half) {
            const std::string p = pathArgument(path, "path");
            // The samples are copied into a buffer of their own before the encoding, so later
            // changes to the caller's array do not reach the file.
            const TopFirstPixels pixels = pixelsFromArray(array, "array");
            const lumImage::bake::ExrAttributes attrs = attributesArgument(attributes);
            released([&] {
                // Encoded in memory and written through the output's unnamed
                // temporary: the file appears whole or not at all.
                lumImage::bake::OutputFile out(p);
                std::string bytes;
                try {
                    // The encoder is not given the path, so its failure is caught and thrown again
                    // with the file's name attached.
                    bytes = lumImage::bake::encodeExr(pixels.width, pixels.height,
                                                      pixels.rgb.data(), half, attrs);
                } catch (const lumImage::bake::Failure& f) {
                    throw lumImage::bake::fileFailure(p, f.what());
                }
                out.write(bytes.data(), bytes.size());
                // Reached only when encoding and writing have both returned without an exception.
                out.commit();
                return 0;
            });
        },
        py::arg("path"), py::arg("array"), py::arg("attributes") = py::none(), py::kw_only(),
        py::arg("half") = false,
        "Writes an (H, W, 3) array of floats (float16, float32 or float64, any memory order; "
        "float64 is rounded to float32), top row first, as a ZIP-compressed OpenEXR file of "
        "32-bit floats (or halves with half=True). `attributes` (str to str) become string "
        "attributes of the header. The file is replaced atomically.");
}

} // namespace lumpy
