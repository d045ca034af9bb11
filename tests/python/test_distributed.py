# lumImage: image-based lighting library. Licensed under the MIT licence.
"""The Dask example bakes through a two-worker local cluster: the outputs
equal those of `lumibl bake`, and a damaged probe among them is reported
without losing the others."""

import filecmp
import json
import os
import runpy
import subprocess
import sys
import types

import pytest

distributed = pytest.importorskip("distributed")

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
EXAMPLE = os.path.join(SOURCE, "examples", "distributed", "bake_cluster.py")
PROBES = ("courtyard", "city", "forest", "studio")
# The library's threads in each worker and in the lumibl runs compared with
# them: the bake records its thread count.
THREADS = 2


def lumibl():
    path = os.environ.get("LUMIBL")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("LUMIBL must name the built lumibl (the CTest test sets it)")
    return path


def probe_dir():
    folder = os.environ.get("LUMIMAGE_PROBE_DIR", os.path.join(SOURCE, "data", "probes"))
    if not os.path.isdir(folder):
        pytest.fail("no probe folder at %s" % folder)
    return folder


def load_example():
    """The example's functions, run from its file (not imported as a module,
    so that the tasks reach the workers by value: the workers have no copy of
    the script on their path)."""
    return types.SimpleNamespace(**runpy.run_path(EXAMPLE))


@pytest.fixture(scope="module")
def probes(tmp_path_factory):
    """Four real probes reduced to 256 x 128 (the bake is the same code at
    any size) and one damaged: the first 600 bytes of a real EXR."""
    folder = tmp_path_factory.mktemp("skies")
    sources = sorted(os.listdir(probe_dir()))
    for name in PROBES:
        match = [s for s in sources if s.startswith(name) and s.endswith(".exr")]
        assert match, "no %s probe in %s" % (name, probe_dir())
        subprocess.run([lumibl(), "-q", "convert", os.path.join(probe_dir(), match[0]),
                        str(folder / (name + ".exr")), "--size", "256"], check=True)
    with open(folder / "courtyard.exr", "rb") as f:
        head = f.read(600)
    with open(folder / "damaged.exr", "wb") as f:
        f.write(head)
    return folder


def test_local_cluster_bakes_what_lumibl_bakes(probes, tmp_path):
    example = load_example()
    out = tmp_path / "cluster"
    reference = tmp_path / "lumibl"
    # The workers are new processes: they find the module through the
    # environment they inherit.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        p for p in [os.path.dirname(__import__("lumimage").__file__),
                    os.environ.get("PYTHONPATH", "")] if p)
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        probe_files = example.find_probes(str(probes))
        index = example.bake_folder(client, probe_files, str(out), brdfs=["phong:32", "lambert"],
                                    threads=THREADS)

    by_name = {e["name"]: e for e in index["probes"]}
    assert sorted(by_name) == sorted(PROBES + ("damaged",))
    assert (index["baked"], index["failed"]) == (4, 1)
    damaged = by_name["damaged"]
    assert damaged["status"] == "failed"
    assert "damaged.exr" in damaged["error"]
    assert not os.path.exists(out / "damaged") or not os.listdir(out / "damaged")
    with open(out / "index.json") as f:
        assert json.load(f) == index

    for name in PROBES:
        assert by_name[name]["status"] == "baked", by_name[name]
        subprocess.run([lumibl(), "-q", "bake", str(probes / (name + ".exr")), "-o",
                        str(reference / name), "--brdf", "phong:32", "--brdf", "lambert",
                        "--threads", str(THREADS)], check=True)
        files = sorted(os.listdir(reference / name))
        assert files == sorted(os.listdir(out / name))
        assert len(files) == 4  # two maps, the irradiance record, the preview
        match, mismatch, errors = filecmp.cmpfiles(reference / name, out / name, files,
                                                   shallow=False)
        assert (mismatch, errors) == ([], []), name
        written = by_name[name]["document"]["written"]
        assert sorted(os.path.basename(p) for p in written) == files


def run_example_as_written(args, build_dir):
    """The README's command: the script run by /usr/bin/python3 from the
    checkout, without PYTHONPATH; `build_dir` is where scripts/run.sh built
    (LUMIMAGE_BUILD_DIR)."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["LUMIMAGE_BUILD_DIR"] = str(build_dir)
    return subprocess.run([sys.executable, EXAMPLE, *args], cwd=SOURCE, env=env,
                          capture_output=True, text=True, timeout=600)


def module_found_without_pythonpath():
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([sys.executable, "-c", "import lumimage"], env=env,
                          capture_output=True).returncode == 0


def test_the_readme_command_finds_the_module_it_built(probes, tmp_path):
    # This build's module folder is <build>/python.
    build_dir = os.path.dirname(os.path.dirname(os.path.abspath(__import__("lumimage").__file__)))
    out = tmp_path / "out"
    run = run_example_as_written([str(probes), str(out), "--brdf", "lambert", "--no-preview",
                                  "--threads-per-worker", str(THREADS)], build_dir)
    assert "No module named" not in run.stderr, run.stderr
    assert run.returncode == 1, run.stderr  # the damaged probe
    with open(out / "index.json") as f:
        index = json.load(f)
    assert (index["baked"], index["failed"]) == (4, 1)
    assert "baked 4 of 5 probes" in run.stdout


def test_without_the_module_it_stops_before_any_worker_with_one_line(probes, tmp_path):
    if module_found_without_pythonpath():
        pytest.skip("lumimage is installed on this Python's own path")
    out = tmp_path / "out"
    run = run_example_as_written([str(probes), str(out)], tmp_path / "no-build")
    assert run.returncode == 1
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("bake_cluster: the lumimage module is "
                                                   "neither on the Python path nor built in")
    assert "PYTHONPATH" in lines[0]
    assert not out.exists()
