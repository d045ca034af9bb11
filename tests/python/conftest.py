# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Shared fixtures of the Python module's tests: the module, lumibl beside it,
# small probes cut down from the bundled ones, and bakes by the tool.
import json
import os
import subprocess

import numpy as np
import pytest

import lumimage

PROBE_DIR = os.environ.get("LUMIMAGE_PROBE_DIR", "")
DATA_DIR = os.environ.get("LUMIMAGE_DATA_DIR", "")


def downsize(image, factor):
    """Area average of factor x factor blocks."""
    h, w, _ = image.shape
    return image.reshape(h // factor, factor, w // factor, factor, 3).mean(axis=(1, 3),
                                                                           dtype=np.float64)


@pytest.fixture(scope="session")
def lumibl():
    exe = os.environ.get("LUMIBL_EXE", "")
    if not exe or not os.access(exe, os.X_OK):
        pytest.fail("LUMIBL_EXE does not name the built lumibl (run the tests through ctest)")
    return exe


@pytest.fixture(scope="session")
def probe_dir(tmp_path_factory):
    """A folder holding small latitude-longitude probes: city (128 x 64) and
    sunset (256 x 128) cut down from the bundled 1024 x 512 ones."""
    if not os.path.isdir(PROBE_DIR):
        pytest.fail("LUMIMAGE_PROBE_DIR does not name data/probes")
    folder = tmp_path_factory.mktemp("probes")
    for name, factor in (("city", 8), ("sunset", 4)):
        image = lumimage.load_probe(os.path.join(PROBE_DIR, name + ".exr"))
        lumimage.save_exr(folder / (name + ".exr"), downsize(image, factor).astype(np.float32))
    return folder


@pytest.fixture(scope="session")
def small_probe(probe_dir):
    return str(probe_dir / "city.exr")


def run_tool(lumibl, *args):
    """Runs lumibl; returns (exit status, standard output, standard error)."""
    p = subprocess.run([lumibl, *args], capture_output=True, text=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def tool_bake(lumibl, probe, out_dir, *args):
    """lumibl bake --json; returns its document."""
    status, out, err = run_tool(lumibl, "--json", "bake", probe, "-o", str(out_dir), *args)
    assert status == 0, err
    return json.loads(out)
