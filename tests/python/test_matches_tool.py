# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# The module runs the bake layer lumibl runs: its bakes, maps, coefficients and
# matrices are the bits lumibl writes for the same probe and options.
import json
import os

import numpy as np
import pytest

import lumimage
from conftest import tool_bake

# (lumibl's options, the same as keyword options of lumimage.bake)
BAKES = [
    ([], {}),
    (["--brdf", "phong:8", "--brdf", "ggx:0.3", "--frame", "threejs", "--up", "+Y",
      "--rotate", "30", "--cube", "8"],
     {"brdfs": ["phong:8", "ggx:0.3"], "frame": "threejs", "up": "+Y", "rotate": 30,
      "cube": 8}),
    (["--brdf", "ggx:0.5", "--quadrature", "rectangle", "--window", "cesaro", "--frame",
      "gltf", "--no-preview"],
     {"brdfs": ["ggx:0.5"], "quadrature": "rectangle", "window": "cesaro", "frame": "gltf",
      "preview": False}),
]


def same_pixels(a, b):
    """Bit-equal arrays (NaN-free maps, so array_equal is exact)."""
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(a, b)


@pytest.mark.parametrize("cli, options", BAKES, ids=["defaults", "engine", "rectangle"])
def test_bake_writes_what_the_tool_writes(lumibl, small_probe, tmp_path, cli, options):
    # Sibling folders, so that the records' relative paths agree too.
    expected = tool_bake(lumibl, small_probe, tmp_path / "tool", *cli)
    document = lumimage.bake(small_probe, str(tmp_path / "module"), **options)

    def moved(value):
        return json.loads(json.dumps(value).replace(str(tmp_path / "tool"),
                                                    str(tmp_path / "module")))

    assert document == moved(expected)
    assert len(document["written"]) >= 2
    for ours, theirs in zip(document["written"], expected["written"]):
        if ours.endswith(".exr"):
            assert same_pixels(lumimage.load_probe(ours), lumimage.load_probe(theirs)), ours
        with open(ours, "rb") as a, open(theirs, "rb") as b:
            assert a.read() == b.read(), ours


# (lumibl's options, Lighting's keyword arguments, brdf, frame)
LIGHTINGS = [
    ([], {}, "ggx:0.5", "lumimage"),
    (["--up", "+Y", "--rotate", "-45"], {"up": "+Y", "rotate": -45.0}, "phong:32", "filament"),
    (["--quadrature", "rectangle", "--window", "hann"], {"quadrature": "rectangle",
                                                         "window": "hann"}, "lambert", "threejs"),
]


@pytest.mark.parametrize("cli, kwargs, brdf, frame", LIGHTINGS,
                         ids=["exact", "turned", "rectangle"])
def test_lighting_gives_the_tool_maps_and_coefficients(lumibl, probe_dir, tmp_path, cli, kwargs,
                                                      brdf, frame):
    probe = str(probe_dir / "sunset.exr")
    doc = tool_bake(lumibl, probe, tmp_path, "--brdf", brdf, "--frame", frame, "--no-preview",
                    *cli)
    lighting = lumimage.Lighting(probe, **kwargs)

    expected_map = lumimage.load_probe(doc["specular"][0]["file"])
    assert same_pixels(lighting.specular(brdf), expected_map)

    irr = doc["irradiance"]
    channels = ["red", "green", "blue"]
    coefficients = np.array([irr["coefficients"][c] for c in channels]).T
    sh9 = lighting.sh9(frame)
    assert sh9.shape == (9, 3) and sh9.dtype == np.float64
    assert np.array_equal(sh9, coefficients)
    matrices = np.array([irr["matrices"][c] for c in channels])
    assert np.array_equal(lighting.irradiance_matrices(), matrices)
    # The matrices stay in the library's frame; so do the default coefficients.
    native = tool_bake(lumibl, probe, tmp_path / "native", "--brdf", brdf, "--no-preview", *cli)
    assert np.array_equal(lighting.sh9(),
                          np.array([native["irradiance"]["coefficients"][c] for c in channels]).T)


def test_array_probe_is_the_file_probe(probe_dir):
    path = probe_dir / "sunset.exr"
    pixels = lumimage.load_probe(path)
    from_file = lumimage.Lighting(path)
    # Any float width and memory order gives the same probe.
    for array in (pixels, np.asfortranarray(pixels), pixels.astype(np.float64)):
        from_array = lumimage.Lighting(array)
        assert np.array_equal(from_array.sh9(), from_file.sh9())
        assert same_pixels(from_array.specular("ggx:0.3"), from_file.specular("ggx:0.3"))


def test_rows_are_top_first(probe_dir):
    # The sky (+Z) is the top of a latitude-longitude picture: the first rows
    # of the array, as the file stores them.
    image = lumimage.load_probe(os.path.join(os.environ["LUMIMAGE_PROBE_DIR"], "sunset.exr"))
    assert image.shape == (512, 1024, 3) and image.dtype == np.float32
    lighting = lumimage.Lighting(probe_dir / "sunset.exr")
    m = lighting.specular("phong:8")
    assert m.shape == (100, 200, 3) and m.dtype == np.float32
    # A sunset: the sky is brighter than the ground, upwards-facing normals
    # see more light; so must the top rows of the map.
    assert m[:10].mean() > m[-10:].mean()
    assert image[:50].mean() > image[-50:].mean()


def test_save_and_load_round_trip(lumibl, probe_dir, tmp_path):
    probe = str(probe_dir / "sunset.exr")
    lighting = lumimage.Lighting(probe)
    maps = {b: lighting.specular(b) for b in ("ggx:0.5", "phong:8")}
    lighting.save(tmp_path / "saved.lum")
    loaded = lumimage.Lighting.load(tmp_path / "saved.lum")
    assert loaded.cached_keys() == lighting.cached_keys()
    assert loaded.quadrature == "exact"
    assert np.array_equal(loaded.sh9(), lighting.sh9())
    for b, m in maps.items():
        assert same_pixels(loaded.specular(b), m)

    # The tool reads the module's file, and the module the tool's.
    from conftest import run_tool
    status, out, err = run_tool(lumibl, "--json", "inspect", str(tmp_path / "saved.lum"))
    assert status == 0, err
    assert [m["key"] for m in json.loads(out)["specularMaps"]] == lighting.cached_keys()
    doc = tool_bake(lumibl, probe, tmp_path / "tool", "--brdf", "ggx:0.5", "--no-preview",
                    "--save", str(tmp_path / "tool.lum"))
    from_tool = lumimage.Lighting.load(tmp_path / "tool.lum")
    assert same_pixels(from_tool.specular("ggx:0.5"),
                       lumimage.load_probe(doc["specular"][0]["file"]))


def test_every_bake_names_its_rotation_table(small_probe, tmp_path):
    # Whichever loads the table first (a lighting object here), later bakes
    # of the process report where it came from, as the first bake does.
    lumimage.Lighting(small_probe)
    for i in range(2):
        doc = lumimage.bake(small_probe, tmp_path / str(i), brdfs=["lambert"], preview=False)
        assert doc["rotationTable"].endswith("rotations.txt")
        assert os.path.isfile(doc["rotationTable"])
