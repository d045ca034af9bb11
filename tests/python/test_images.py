# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# save_exr and load_probe: pixels, row order, memory layouts, attributes.
import struct

import numpy as np
import pytest

import lumimage


def exr_string_attributes(path):
    """The string attributes of a single-part OpenEXR header."""
    data = open(path, "rb").read()
    assert data[:4] == b"\x76\x2f\x31\x01"
    pos, out = 8, {}
    while data[pos] != 0:
        name_end = data.index(b"\0", pos)
        type_end = data.index(b"\0", name_end + 1)
        name, kind = data[pos:name_end].decode(), data[name_end + 1:type_end].decode()
        (size,) = struct.unpack_from("<i", data, type_end + 1)
        value = data[type_end + 5:type_end + 5 + size]
        if kind == "string":
            out[name] = value.decode()
        pos = type_end + 5 + size
    return out


@pytest.fixture(scope="module")
def picture():
    """A 24 x 40 picture whose every sample differs, some outside [0, 1]."""
    rng = np.random.default_rng(7)
    return (rng.standard_normal((24, 40, 3)) * 4.0).astype(np.float32)


LAYOUTS = [
    ("C float32", lambda a: a),
    ("Fortran", np.asfortranarray),
    ("float64", lambda a: a.astype(np.float64)),
    ("float16", lambda a: a.astype(np.float16)),
    ("strided view", lambda a: np.repeat(a, 2, axis=1)[:, ::2]),
]


@pytest.mark.parametrize("name, layout", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_round_trip_keeps_every_sample_in_place(picture, tmp_path, name, layout):
    array = layout(picture)
    lumimage.save_exr(tmp_path / "p.exr", array)
    back = lumimage.load_probe(tmp_path / "p.exr")
    assert back.dtype == np.float32 and back.shape == picture.shape
    assert np.array_equal(back, array.astype(np.float32))


def test_halves_and_the_tool_row_order(picture, tmp_path, lumibl):
    lumimage.save_exr(tmp_path / "h.exr", picture, half=True)
    assert np.array_equal(lumimage.load_probe(tmp_path / "h.exr"),
                          picture.astype(np.float16).astype(np.float32))
    # The tool's own copy (convert at the same size and layout) keeps the
    # pixels: both sides agree on which row is the top.
    from conftest import run_tool
    tall = np.zeros((64, 128, 3), np.float32)
    tall[:8] = 5.0  # a bright band at the top
    lumimage.save_exr(tmp_path / "band.exr", tall)
    status, _, err = run_tool(lumibl, "-q", "convert", str(tmp_path / "band.exr"),
                              str(tmp_path / "copy.pfm"))
    assert status == 0, err
    assert np.array_equal(lumimage.load_probe(tmp_path / "copy.pfm"), tall)


def test_attributes_are_string_attributes(picture, tmp_path):
    attributes = {"myapp:shot": "sq010_sh0040", "comment": "lumière, ümlauts", "empty": ""}
    lumimage.save_exr(tmp_path / "a.exr", picture, attributes)
    found = exr_string_attributes(tmp_path / "a.exr")
    assert {k: found.get(k) for k in attributes} == attributes


ATTRIBUTE_ERRORS = [
    ({"type": "tiledimage"}, ValueError, "OpenEXR's own"),
    ({"compression": "none"}, ValueError, "OpenEXR's own"),
    ({"": "x"}, ValueError, "bad attribute name"),
    ({"a\0b": "x"}, ValueError, "NUL"),
    ({"n": 3}, TypeError, "str to str"),
    ([("n", "v")], TypeError, "dict"),
]


@pytest.mark.parametrize("attributes, error, text", ATTRIBUTE_ERRORS,
                         ids=range(len(ATTRIBUTE_ERRORS)))
def test_bad_attributes_are_refused(picture, tmp_path, attributes, error, text):
    with pytest.raises(error, match=text):
        lumimage.save_exr(tmp_path / "a.exr", picture, attributes)
    assert not (tmp_path / "a.exr").exists()


def test_save_replaces_a_file_whole(picture, tmp_path):
    target = tmp_path / "p.exr"
    lumimage.save_exr(target, picture)
    lumimage.save_exr(target, picture[:12])
    assert lumimage.load_probe(target).shape == (12, 40, 3)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["p.exr"]


def test_non_finite_probe_samples_become_zero_with_a_warning(tmp_path, caplog):
    array = np.ones((32, 64, 3), np.float32)
    array[3, 5, 1] = np.nan
    array[4, 6, 2] = np.inf
    lumimage.save_exr(tmp_path / "nan.exr", array)
    with caplog.at_level("WARNING", logger="lumimage"):
        back = lumimage.load_probe(tmp_path / "nan.exr")
    assert back[3, 5, 1] == 0.0 and back[4, 6, 2] == 0.0 and np.isfinite(back).all()
    assert any("2 NaN or infinite samples replaced by 0" in r.getMessage()
               for r in caplog.records if r.name == "lumimage")
    # An array probe is cleaned the same way: its lighting is the file's.
    caplog.clear()
    with caplog.at_level("WARNING", logger="lumimage"):
        from_array = lumimage.Lighting(array)
    assert any("replaced by 0" in r.getMessage() for r in caplog.records)
    assert np.array_equal(from_array.sh9(), lumimage.Lighting(tmp_path / "nan.exr").sh9())
