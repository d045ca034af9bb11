# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Bad input raises a Python exception with the tool's one-line message, and
# leaves the files it would have written alone.
import os
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import lumimage


@pytest.fixture(scope="module")
def bad_files(tmp_path_factory, small_probe):
    folder = tmp_path_factory.mktemp("bad")
    with open(small_probe, "rb") as f:
        exr = f.read()
    files = {
        "missing": folder / "missing.exr",
        "garbage": folder / "garbage.exr",
        "truncated": folder / "truncated.exr",
        "folder": folder / "sub",
        "square": folder / "square.exr",
    }
    files["garbage"].write_bytes(b"certainly not a probe\n" * 20)
    files["truncated"].write_bytes(exr[: len(exr) // 3])
    files["folder"].mkdir()
    lumimage.save_exr(files["square"], np.ones((30, 50, 3), np.float32))
    return files


PROBE_ERRORS = [
    ("missing", "missing.exr"),
    ("garbage", "garbage.exr"),
    ("truncated", "truncated.exr"),
    ("folder", "sub"),
]


@pytest.mark.parametrize("which, named", PROBE_ERRORS, ids=[c[0] for c in PROBE_ERRORS])
@pytest.mark.parametrize("call", ["load_probe", "Lighting", "bake"])
def test_bad_probe_files_raise_naming_the_file(bad_files, tmp_path, which, named, call):
    path = bad_files[which]
    with pytest.raises(lumimage.Error) as info:
        if call == "load_probe":
            lumimage.load_probe(path)
        elif call == "Lighting":
            lumimage.Lighting(path)
        else:
            lumimage.bake(path, tmp_path / "out")
    message = str(info.value)
    assert named in message and "\n" not in message
    assert isinstance(info.value, RuntimeError)
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out")


def test_unsupported_shape_is_refused(bad_files):
    with pytest.raises(lumimage.Error, match="unsupported probe shape 50 x 30"):
        lumimage.Lighting(bad_files["square"])


ARRAY_ERRORS = [
    (np.ones((32, 64), np.float32), ValueError, r"shape \(H, W, 3\), not \(32, 64\)"),
    (np.ones((32, 64, 4), np.float32), ValueError, "alpha"),
    (np.ones((32, 64, 3), np.int32), ValueError, "float16, float32 or float64"),
    (np.ones((32, 64, 3), np.complex64), ValueError, "float16, float32 or float64"),
    (np.ones((0, 64, 3), np.float32), ValueError, "empty"),
    ([[[1.0, 1.0, 1.0]]], TypeError, "numpy array"),
]


@pytest.mark.parametrize("array, error, text", ARRAY_ERRORS, ids=range(len(ARRAY_ERRORS)))
def test_bad_arrays_raise(tmp_path, array, error, text):
    with pytest.raises(error, match=text):
        lumimage.Lighting(array)
    target = tmp_path / "kept.exr"
    target.write_bytes(b"old")
    with pytest.raises(error, match=text):
        lumimage.save_exr(target, array)
    assert target.read_bytes() == b"old"


BRDF_ERRORS = ["phong", "phong:0", "phong:1.5", "ggx:0", "ggx:2", "ggx:nan", "blinn:4",
               "lambert:1", ""]


@pytest.mark.parametrize("brdf", BRDF_ERRORS)
def test_bad_brdf_strings_raise(lighting_small, tmp_path, brdf):
    with pytest.raises(ValueError, match="bad brdf value"):
        lighting_small.specular(brdf)
    with pytest.raises(ValueError, match="bad brdfs value"):
        lumimage.bake(lighting_small.source, tmp_path, brdfs=["ggx:0.5", brdf])
    assert os.listdir(tmp_path) == []


@pytest.fixture(scope="module")
def lighting_small(small_probe):
    return lumimage.Lighting(small_probe)


OPTION_ERRORS = [
    ({"colour": True}, TypeError, "unexpected keyword argument 'colour'"),
    ({"preview": 1}, TypeError, "preview"),
    ({"frame": "unity"}, ValueError, "bad frame"),
    ({"up": "+X"}, ValueError, "bad up"),
    ({"quadrature": "simpson"}, ValueError, "bad quadrature"),
    ({"window": "gauss"}, ValueError, "bad window"),
    ({"rotate": float("nan")}, ValueError, "rotate"),
    ({"rotate": 4000}, ValueError, "rotate"),
    ({"rotate": "90"}, TypeError, "rotate"),
    ({"cube": 2048}, ValueError, "cube"),
    ({"cube": 8.0}, TypeError, "cube"),
    ({"cube": 10**30}, ValueError, "cube is a face size"),
    ({"rotate": 10**400}, ValueError, "rotate is not a number of degrees"),
    ({"brdfs": []}, ValueError, "empty"),
    ({"brdfs": [3]}, TypeError, "brdfs"),
    ({"save": 5}, TypeError, "save"),
]


@pytest.mark.parametrize("options, error, text", OPTION_ERRORS, ids=range(len(OPTION_ERRORS)))
def test_bad_bake_options_raise_before_anything_is_written(small_probe, tmp_path, options, error,
                                                           text):
    with pytest.raises(error, match=text):
        lumimage.bake(small_probe, tmp_path / "out", **options)
    assert not (tmp_path / "out").exists()


LIGHTING_ERRORS = [
    ({"up": "Z"}, ValueError, "bad up"),
    ({"quadrature": "exactly"}, ValueError, "bad quadrature"),
    ({"rotate": float("inf")}, ValueError, "rotate"),
    ({"window": None}, TypeError, "window"),
    ({"rotate": -10**400}, ValueError, "rotate is not a number of degrees"),
]


@pytest.mark.parametrize("kwargs, error, text", LIGHTING_ERRORS, ids=range(len(LIGHTING_ERRORS)))
def test_bad_lighting_options_raise(small_probe, kwargs, error, text):
    with pytest.raises(error, match=text):
        lumimage.Lighting(small_probe, **kwargs)


def test_bad_frame_raises(lighting_small):
    with pytest.raises(ValueError, match="unity"):
        lighting_small.sh9("unity")


def damage(data, how):
    if how == "truncated":
        return data[: len(data) // 2]
    if how == "flipped":
        middle = len(data) // 2
        return data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]
    if how == "empty":
        return b""
    return b"LUMX" + data[4:]  # "header": a wrong magic number


@pytest.mark.parametrize("how", ["truncated", "flipped", "empty", "header"])
def test_damaged_packets_are_refused(lighting_small, tmp_path, how):
    good = tmp_path / "good.lum"
    lighting_small.specular("ggx:0.5")
    lighting_small.save(good)
    bad = tmp_path / "bad.lum"
    bad.write_bytes(damage(good.read_bytes(), how))
    with pytest.raises(lumimage.Error) as info:
        lumimage.Lighting.load(bad)
    assert str(info.value).startswith(str(bad) + ": ")
    with pytest.raises(lumimage.Error, match="missing.lum"):
        lumimage.Lighting.load(tmp_path / "missing.lum")


def test_unwritable_outputs_raise_and_leave_nothing(lighting_small, small_probe, tmp_path):
    missing = tmp_path / "no" / "such" / "folder"
    with pytest.raises(lumimage.Error, match="folder"):
        lighting_small.save(missing / "x.lum")
    with pytest.raises(lumimage.Error, match="folder"):
        lumimage.save_exr(missing / "x.exr", np.zeros((4, 8, 3), np.float32))
    # A bake whose --save folder is missing writes none of its outputs.
    with pytest.raises(lumimage.Error):
        lumimage.bake(small_probe, tmp_path / "out", brdfs=["ggx:0.5"], save=missing / "x.lum")
    assert not (tmp_path / "out").exists() or os.listdir(tmp_path / "out") == []
    assert not (tmp_path / "no").exists()


class Lobe:
    """A reflectance whose lobe returns `value`."""

    def __init__(self, key, value):
        self.key = key
        self.value = value

    def lobe(self, cos):
        return self.value


REFLECTANCE_ERRORS = [
    (Lobe(5, "bright"), TypeError, r"lobe\(.*\) returned 'bright' \(str\), which is not a number"),
    (Lobe(5, None), TypeError, r"returned None \(NoneType\), which is not a number"),
    (Lobe(5, 10**400), ValueError, r"\(int\), which is too large for a float"),
    (Lobe(2**70, 1.0), ValueError, "reflectance key 1180591620717411303424 is outside"),
    (Lobe(-2**70, 1.0), ValueError, "is outside the hosts' range"),
]


@pytest.mark.parametrize("rf, error, text", REFLECTANCE_ERRORS, ids=range(len(REFLECTANCE_ERRORS)))
def test_reflectance_type_errors_say_what_was_wrong(lighting_small, rf, error, text):
    # The cast's own text was "Unable to cast Python instance to C++ type".
    with pytest.raises(error, match=text):
        lighting_small.specular(rf)
    assert 5 not in lighting_small.cached_keys()


def test_a_rotation_table_other_than_the_loaded_one_is_refused(small_probe, tmp_path):
    loaded = lumimage.bake(small_probe, tmp_path / "out", brdfs=["lambert"],
                           preview=False)["rotationTable"]
    copy = tmp_path / "copy.txt"
    shutil.copyfile(loaded, copy)
    other = tmp_path / "other.txt"
    with open(loaded, "rb") as f:
        other.write_bytes(f.read(4096))
    # The same table, by its path or as a copy, is the one in use.
    assert lumimage.Lighting(small_probe, rotation_table=loaded).sh9().shape == (9, 3)
    assert lumimage.Lighting(small_probe, rotation_table=copy).sh9().shape == (9, 3)
    # Another one was silently ignored.
    for call in (lambda: lumimage.Lighting(small_probe, rotation_table=other),
                 lambda: lumimage.bake(small_probe, tmp_path / "out2", rotation_table=other)):
        with pytest.raises(lumimage.Error, match="is not the rotation table this process has "
                                                  "loaded"):
            call()
    assert not (tmp_path / "out2").exists()


def test_the_probe_itself_is_refused_as_an_output(small_probe, tmp_path):
    probe = tmp_path / "probe.exr"
    shutil.copyfile(small_probe, probe)
    before = probe.read_bytes()
    with pytest.raises(lumimage.Error, match="is the probe being baked"):
        lumimage.bake(probe, tmp_path / "out", brdfs=["lambert"], save=probe)
    assert probe.read_bytes() == before
    assert not (tmp_path / "out").exists()


SAVER = """
import sys, lumimage
lighting = lumimage.Lighting(sys.argv[1])
for brdf in ("ggx:0.5", "phong:8", "lambert"):
    lighting.specular(brdf)
while True:
    lighting.save(sys.argv[2])
"""


def test_killed_saves_leave_no_temporary(small_probe, tmp_path):
    # A save went through a named temporary, which a killed process left.
    target = tmp_path / "saved.lum"
    for i in range(8):
        if target.exists():
            target.unlink()
        saver = subprocess.Popen([sys.executable, "-c", SAVER, small_probe, str(target)],
                                 stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            # Killed while it saves again and again, a first save done.
            while not target.exists() and time.monotonic() < deadline:
                time.sleep(0.005)
            time.sleep(0.003 * i)
        finally:
            saver.send_signal(signal.SIGKILL if i % 2 else signal.SIGHUP)
            saver.wait()
        # SIGKILL cannot be caught, and the module leaves Python its own
        # signals, so SIGHUP ends the interpreter the same way: either may
        # land in the few microseconds between the finished file's link to a
        # temporary name and its rename over the target, and leave that name
        # (the next writer of the target removes it). Such a name holds the
        # whole file; no temporary is left while the file is being written.
        left = []
        for name in sorted(os.listdir(tmp_path)):
            if name.startswith(".saved.lum.tmp-"):
                lumimage.Lighting.load(tmp_path / name)
            else:
                left.append(name)
        assert left == ["saved.lum"], (i, os.listdir(tmp_path))
        lumimage.Lighting.load(target)
