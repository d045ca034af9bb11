# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# The module's lines go to the "lumimage" logger on the calling thread, never
# to the terminal; calls from several Python threads at once give the results
# of calls one after another, with no deadlock over the GIL.
import logging
import math
import os
import threading

import numpy as np
import pytest

import lumimage


class Table:
    """A general reflectance (a sample table), whose projection the library
    reports in its order analysis."""
    key = 300

    def sample(self, theta_a, theta_b, phi):
        c = np.cos(theta_a)
        return np.where(c > 0, c * (9.0 / (2 * math.pi)), 0.0) ** 1.0 * np.ones_like(phi)


class Lobe:
    def __init__(self, key, n):
        self.key, self.n = key, n

    def lobe(self, c):
        return (self.n + 1.0) / (2.0 * math.pi) * math.pow(min(c, 1.0), self.n) if c > 0 else 0.0


def test_library_lines_reach_logging_not_the_terminal(small_probe, tmp_path, caplog, capfd):
    lighting = lumimage.Lighting(small_probe, quadrature="rectangle")
    with caplog.at_level(logging.DEBUG, logger="lumimage"):
        lighting.specular(Table())
        lumimage.bake(small_probe, tmp_path, brdfs=["phong:100000"], preview=False)
    records = [r for r in caplog.records if r.name == "lumimage"]
    analysis = [r for r in records if "BRDF coefficient norm" in r.getMessage()]
    assert analysis and all(r.levelno == logging.DEBUG for r in analysis)
    sharp = [r for r in records if "sharper than the specular maps hold" in r.getMessage()]
    assert sharp and sharp[0].levelno == logging.WARNING
    assert {r.threadName for r in records} == {threading.current_thread().name}
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_a_map_that_rings_for_its_probe_is_warned_of(caplog):
    # ggx:0.3 holds less than 3 % of its energy beyond the maps' bands, but
    # the studio's small bright lamps make its map ring: the bake warns, and
    # so must the module; a broad lobe stays quiet.
    lighting = lumimage.Lighting(os.path.join(os.environ["LUMIMAGE_PROBE_DIR"], "studio.exr"))
    with caplog.at_level(logging.WARNING, logger="lumimage"):
        lighting.specular("ggx:0.8")
        quiet = [r for r in caplog.records if r.name == "lumimage"]
        lighting.specular("ggx:0.3")
    rings = [r for r in caplog.records
             if r.name == "lumimage" and "for this probe" in r.getMessage()]
    assert not quiet
    assert len(rings) == 1 and "ggx:0.3" in rings[0].getMessage()


def test_notes_of_a_remapped_probe_are_info(tmp_path, caplog):
    sphere = np.full((64, 64, 3), 0.5, np.float32)
    lumimage.save_exr(tmp_path / "ball.exr", sphere)
    with caplog.at_level(logging.INFO, logger="lumimage"):
        doc = lumimage.bake(tmp_path / "ball.exr", tmp_path / "out", brdfs=["lambert"],
                            preview=False)
    assert doc["probe"]["remappedToLatLong"] is True
    assert any(r.levelno == logging.INFO and "remapped" in r.getMessage()
               for r in caplog.records)


def test_threads_at_once_give_the_serial_results(small_probe, probe_dir, tmp_path):
    sunset = str(probe_dir / "sunset.exr")
    jobs = [(small_probe, Lobe(400, 16)), (sunset, Lobe(401, 64)), (small_probe, "ggx:0.4"),
            (sunset, "phong:8")]

    def work(index, probe, brdf):
        lighting = lumimage.Lighting(probe)
        doc = lumimage.bake(probe, tmp_path / ("bake%d" % index), brdfs=["ggx:0.5"],
                            preview=index % 2 == 0)
        return lighting.specular(brdf), lighting.sh9(), doc["irradiance"]["coefficients"]

    serial = [work(i, *job) for i, job in enumerate(jobs)]
    results, errors = [None] * len(jobs), []

    def run(i):
        try:
            for _ in range(3):
                results[i] = work(i, *jobs[i])
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "threads hang"
    assert not errors
    for got, want in zip(results, serial):
        assert np.array_equal(got[0], want[0])
        assert np.array_equal(got[1], want[1])
        assert got[2] == want[2]


def test_one_lighting_object_shared_by_threads(probe_dir):
    lighting = lumimage.Lighting(probe_dir / "sunset.exr")
    lobes = [Lobe(500 + i, 4 + 4 * i) for i in range(4)]
    expected = {lobe.key: lumimage.Lighting(probe_dir / "sunset.exr").specular(lobe)
                for lobe in lobes}
    results = {}

    def run(lobe):
        results[lobe.key] = lighting.specular(lobe)
        lighting.cached_keys()

    threads = [threading.Thread(target=run, args=(lobe,)) for lobe in lobes]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "threads hang"
    assert sorted(results) == sorted(expected)
    for key, m in expected.items():
        assert np.array_equal(results[key], m)


def test_thread_count_changes_no_result(probe_dir):
    before = lumimage.threads()
    try:
        lumimage.set_threads(1)
        assert lumimage.threads() == 1
        one = lumimage.Lighting(probe_dir / "sunset.exr").specular("ggx:0.3")
        lumimage.set_threads(5)
        assert lumimage.threads() == 5
        five = lumimage.Lighting(probe_dir / "sunset.exr").specular("ggx:0.3")
        assert np.array_equal(one, five)
        for bad in (0, -1, 5000):
            with pytest.raises(ValueError, match="1 to 1024"):
                lumimage.set_threads(bad)
    finally:
        lumimage.set_threads(before)
