// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumimage.bake: lumibl bake itself (lumImage::bake::bakeProbe), with its keyword
// options checked as the command line checks them, and the document that
// `lumibl bake --json` prints returned as Python objects.
#include "Module.h"

#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Frames.h>

#include <nlohmann/json.hpp>

#include <set>

namespace lumpy {

namespace {

// Recurses once per nesting level of the document and creates a Python object for each node, so it
// must run with the GIL held.
py::object toPython(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null:
        return py::none();
    case nlohmann::json::value_t::boolean:
        return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return py::int_(j.get<long long>());
    case nlohmann::json::value_t::number_unsigned:
        // Read as unsigned because a value above 2^63 - 1 would turn negative as a long long;
        // 18446744073709551615 arrives in Python as that number and not as -1.
        return py::int_(j.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
        return py::float_(j.get<double>());
    case nlohmann::json::value_t::string:
        // The document's strings hold paths, whose bytes may not be UTF-8:
        // as os.fsdecode reads them.
        return pathObject(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
        py::list list;
        for (const nlohmann::json& e : j)
            list.append(toPython(e));
        // The move hands the list's reference over to the returned py::object instead of taking a
        // second one.
        return std::move(list);
    }
    case nlohmann::json::value_t::object: {
        py::dict dict;
        for (auto it = j.begin(); it != j.end(); ++it)
            dict[pathObject(it.key())] = toPython(it.value());
        return std::move(dict);
    }
    // Binary and discarded values are what is left for this case.
    default:
        throw py::value_error("the bake's document holds a value JSON has no word for");
    }
}

// Takes only a real Python bool and no other truthy value: preview="no" or preview=1 raises
// TypeError instead of counting as True.
bool boolOption(py::handle value, const char* name) {
    if (!py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be True or False");
    return value.cast<bool>();
}

// An empty result stands for the tool's defaults, so it is returned for None alone.
std::vector<std::string> brdfsArgument(py::handle value) {
    std::vector<std::string> out;
    if (value.is_none())
        return out; // the tool's defaults
    // Tested before the sequence case because a Python str is a sequence too: "ggx:0.5" would
    // otherwise be taken apart into seven one-letter presets.
    if (py::isinstance<py::str>(value)) {
        out.push_back(value.cast<std::string>());
    } else {
        if (!py::isinstance<py::sequence>(value))
            throw py::type_error("brdfs must be a list of preset strings (\"ggx:0.5\", "
                                 "\"phong:32\", \"lambert\") or None for the defaults");
        for (py::handle item : py::reinterpret_borrow<py::sequence>(value))
            out.push_back(stringArgument(item, "each of brdfs"));
        // An empty list must be refused here, since the empty vector it leaves would be read as a
        // request for the defaults.
        if (out.empty())
            throw py::value_error("brdfs is empty: name at least one BRDF, or pass None for the "
                                  "defaults");
    }
    // Run only as a check. The parsed value is dropped and the strings themselves are returned, so
    // a preset that is rejected stops the call before the bake starts.
    for (const std::string& b : out)
        parseBrdfArgument(b, "brdfs");
    return out;
}

// Turns every Python argument into plain C++ values, so the bake that follows needs none of the
// Python objects. Options that were not passed keep the defaults of BakeOptions, and the order of
// the keywords does not matter.
lumImage::bake::BakeOptions bakeOptions(py::handle path, py::handle outDir, py::handle brdfs,
                                        const py::kwargs& options) {
    lumImage::bake::BakeOptions o;
    o.probe = optionalPathArgument(path, "path");
    o.outDir = pathArgument(outDir, "out_dir");
    o.brdfs = brdfsArgument(brdfs);
    for (const auto& [k, value] : options) {
        const std::string key = k.cast<std::string>();
        if (key == "preview") {
            o.preview = boolOption(value, "preview");
        } else if (key == "check") {
            o.check = boolOption(value, "check");
        } else if (key == "save") {
            o.save = optionalPathArgument(value, "save");
        } else if (key == "rotation_table") {
            o.rotationTable = optionalPathArgument(value, "rotation_table");
        } else if (key == "quadrature") {
            o.lighting.quadrature = stringArgument(value, "quadrature");
            checkChoice(o.lighting.quadrature, "quadrature", {"exact", "rectangle"});
        } else if (key == "window") {
            o.lighting.window = stringArgument(value, "window");
            checkChoice(o.lighting.window, "window", {"none", "hann", "cesaro"});
        } else if (key == "frame") {
            o.frame = stringArgument(value, "frame");
            checkChoice(o.frame, "frame", {"lumimage", "threejs", "gltf", "filament"});
        } else if (key == "up") {
            o.up = stringArgument(value, "up");
            checkChoice(o.up, "up", {"+Z", "+Y"});
        } else if (key == "rotate") {
            o.rotate = checkRotate(value);
        } else if (key == "cube") {
            // Python's bool is a subclass of int, so without the first test cube=True would pass
            // as a face size of 1.
            if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
                throw py::type_error("cube must be an int (the face size in pixels, 0 for none)");
            int overflow = 0;
            // For an int beyond 64 bits this sets overflow to 1 or -1 and raises no Python error,
            // so cube=2**70 gets the same range message as cube=2000. A plain -1 leaves overflow
            // at 0 and is caught by c < 0.
            const long long c = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
            if (overflow != 0 || c < 0 || c > 1024)
                throw py::value_error("cube is a face size of 1 to 1024 pixels (0 for none), not " +
                                      std::string(py::str(value)));
            o.cube = int(c);
        } else {
            // The keyword dictionary accepts any name, so a misspelt option has to be refused
            // here; otherwise it would be ignored and the bake would run with the default.
            throw py::type_error("bake() got an unexpected keyword argument '" + key + "'");
        }
    }
    return o;
}

} // namespace

void defineBake(py::module_& m) {
    m.def(
        "bake",
        [](py::object path, py::object outDir, py::object brdfs, py::kwargs options) {
            // Built completely before the bake is called, so a bad argument raises without any
            // baking having begun.
            const lumImage::bake::BakeOptions o = bakeOptions(path, outDir, brdfs, options);
            const nlohmann::json document =
                released([&] { return lumImage::bake::bakeProbe(o, loggingConsole()).document; });
            // The conversion stays outside the released call because it creates Python objects and
            // needs the GIL.
            return toPython(document);
        },
        py::arg("path"), py::arg("out_dir"), py::arg("brdfs") = py::none(),
        "Bakes a probe as lumibl bake does (None: the default probe) into out_dir and returns "
        "the document lumibl bake --json prints. brdfs: preset strings, None for the tool's "
        "defaults. Options: preview (True), save (a packet file), quadrature (\"exact\"), "
        "window (\"none\"), frame (\"lumimage\"), up (\"+Z\"), rotate (0.0 degrees), cube (0: "
        "none), check (False), rotation_table. Notes and warnings go to the \"lumimage\" "
        "logger.");
}

} // namespace lumpy
