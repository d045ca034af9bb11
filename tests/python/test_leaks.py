# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Nothing accumulates over many calls: the resident memory of 100 bakes of a
# small probe stays put, and Python reflectances are not held on to.
import gc
import math
import sys

import numpy as np

import lumimage


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS in /proc/self/status")


def test_hundred_bakes_leak_nothing(small_probe, tmp_path):
    def bake(i):
        lumimage.bake(small_probe, tmp_path / "out", brdfs=["ggx:0.5", "phong:8"],
                      save=tmp_path / "x.lum", preview=i % 4 == 0)

    # Warm up: the rotation table, the pool, the spare sample table, the
    # allocator's arenas.
    for i in range(10):
        bake(i)
    before = resident_kib()
    for i in range(100):
        bake(i)
    grown = resident_kib() - before
    # One bake's images and outputs are a few MB; a leak of even a preview
    # (about 1 MB) per bake would pass 100 MB.
    assert grown < 32 * 1024, "resident memory grew by %d KiB over 100 bakes" % grown


def test_python_reflectances_are_not_held(small_probe):
    class Lobe:
        key = 77

        def lobe(self, c):
            return max(c, 0.0) / math.pi

    class Table:
        key = 78

        def sample(self, theta_a, theta_b, phi):
            return np.maximum(np.cos(theta_a), 0.0) / math.pi

    class Broken:
        key = 79

        def sample(self, *angles):
            raise ValueError("broken")

    lighting = lumimage.Lighting(small_probe, quadrature="rectangle")
    for rf in (Lobe(), Table(), Broken()):
        count = sys.getrefcount(rf)
        for _ in range(3):
            try:
                lighting.specular(rf)
            except ValueError:
                pass
        gc.collect()
        assert sys.getrefcount(rf) == count, type(rf).__name__
