#!/usr/bin/python3
# lumImage: image-based lighting library. Licensed under the MIT licence.
"""Bakes a folder of light probes across a dask.distributed cluster.

One task per probe: each task imports the lumimage module on its worker and
bakes one probe into OUT/<probe name>/, the layout `lumibl bake --jobs` uses
for several probes. The results are gathered into OUT/index.json. A probe that
fails (a damaged file, a full disk) is reported there with its reason and the
others are kept; the exit status is 0 only when every probe baked.

    bake_cluster.py PROBES_DIR OUT [--scheduler tcp://host:8786]
                    [--local-workers 2] [--threads-per-worker N]
                    [--brdf phong:32 --brdf lambert ...] [--no-preview]

Without --scheduler it starts a LocalCluster of --local-workers worker
processes on this machine. The farm's own scheduler (Slurm, PBS, Kubernetes)
starts the Dask workers; this script only needs their scheduler's address.

The lumimage module is looked for on the Python path, then in the build tree
of the checkout this script is in (build/python, or $LUMIMAGE_BUILD_DIR/python
as scripts/run.sh builds it); the local workers get the folder it was found
in. A scheduler's workers must find it themselves (PYTHONPATH or an install):
the script asks them before it sends any probe, and stops with one line when
one cannot.
"""

import argparse
import glob
import importlib.util
import json
import logging
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The checkout this script is in: examples/distributed/ below its root.
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The probe files a bake reads, as `lumibl bake DIR/` picks them.
PROBE_SUFFIXES = (".exr", ".hdr", ".pic", ".pfm", ".png", ".jpg", ".jpeg")


def find_probes(folder):
    """Every probe file directly in `folder`, sorted by name."""
    names = sorted(
        n for n in os.listdir(folder)
        if n.lower().endswith(PROBE_SUFFIXES) and os.path.isfile(os.path.join(folder, n)))
    return [os.path.join(folder, n) for n in names]


def probe_name(path):
    """The name a bake gives a probe's outputs: its file name without the
    extension."""
    return os.path.splitext(os.path.basename(path))[0]


def bake_one(path, out_root, brdfs, options, threads):
    """Runs on a worker: bakes one probe and returns its index entry. Never
    raises for a probe's own failure, so that one bad probe cannot fail the
    gather of the others."""
    import lumimage  # imported on the worker, where the task runs

    if threads:
        lumimage.set_threads(threads)
    entry = {"probe": path, "name": probe_name(path)}
    start = time.monotonic()
    try:
        document = lumimage.bake(path, os.path.join(out_root, probe_name(path)),
                                 brdfs=brdfs, **options)
        entry.update(status="baked", document=document)
    except Exception as error:  # the module raises one exception per failure
        entry.update(status="failed", error=str(error))
    entry["seconds"] = round(time.monotonic() - start, 3)
    return entry


def locate_module():
    """Makes `import lumimage` work in this process and in the worker
    processes it starts: the module on the Python path as it is, or the one in
    this checkout's build tree, whose folder is then put on sys.path and on
    PYTHONPATH (which the local workers inherit). Returns None, or the one
    line that says why the module cannot be had."""
    if importlib.util.find_spec("lumimage") is None:
        build = os.path.join(SOURCE, os.environ.get("LUMIMAGE_BUILD_DIR", "build"))
        folder = os.path.join(build, "python")
        if not glob.glob(os.path.join(folder, "lumimage*.so")):
            return ("the lumimage module is neither on the Python path nor built in %s: "
                    "build it (bash scripts/run.sh) or set PYTHONPATH to the folder "
                    "holding lumimage*.so" % folder)
        sys.path.insert(0, folder)
        os.environ["PYTHONPATH"] = os.pathsep.join(
            p for p in [folder, os.environ.get("PYTHONPATH", "")] if p)
    try:
        import lumimage  # noqa: F401 (a module that is found but does not load)
    except ImportError as error:
        return "the lumimage module cannot be imported: %s" % error
    return None


def can_import_module():
    """Runs on each worker: None when it can import lumimage, else why not."""
    try:
        import lumimage  # noqa: F401
    except ImportError as error:
        return str(error)
    return None


def workers_without_module(client):
    """The workers of `client` that cannot import lumimage, with the reason
    of the first: ([addresses], reason)."""
    answers = client.run(can_import_module)
    missing = sorted(address for address, why in answers.items() if why)
    return missing, (answers[missing[0]] if missing else None)


def write_json_atomically(path, document):
    """Writes `document` beside `path` and renames it into place, so that a
    reader never sees half an index."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".index-", dir=folder)
    try:
        with os.fdopen(fd, "w") as f:
            json.dump(document, f, indent=2)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def bake_folder(client, probes, out_root, brdfs=None, options=None, threads=0):
    """Bakes `probes` on the cluster behind `client`; returns the index
    document (also written to OUT/index.json)."""
    os.makedirs(out_root, exist_ok=True)
    out_root = os.path.abspath(out_root)
    names = [probe_name(p) for p in probes]
    clashes = sorted({n for n in names if names.count(n) > 1})
    if clashes:
        raise ValueError("several probes would bake into one folder: " + ", ".join(clashes))
    # No BRDF named: the tool's default set.
    futures = client.map(bake_one, [os.path.abspath(p) for p in probes], out_root=out_root,
                         brdfs=list(brdfs) if brdfs else None, options=dict(options or {}),
                         threads=threads, pure=False)
    entries = []
    for future in futures:
        # A worker that dies mid-task loses only that probe.
        try:
            entry = future.result()
        except Exception as error:
            entry = {"probe": probes[len(entries)], "name": names[len(entries)],
                     "status": "failed", "error": "the task was lost: %s" % error}
        level = logging.INFO if entry["status"] == "baked" else logging.ERROR
        logging.getLogger("bake_cluster").log(
            level, "[%d/%d] %s: %s", len(entries) + 1, len(probes), entry["name"],
            "baked" if entry["status"] == "baked" else "failed: " + entry["error"])
        entries.append(entry)
    baked = sum(1 for e in entries if e["status"] == "baked")
    index = {"probes": entries, "baked": baked, "failed": len(entries) - baked}
    write_json_atomically(os.path.join(out_root, "index.json"), index)
    return index


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("probes", help="folder of probes (.exr, .hdr, .pfm, .png, .jpg)")
    parser.add_argument("out", help="output folder: OUT/<probe>/ per probe and OUT/index.json")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--local-workers", type=int, default=2,
                        help="worker processes of the LocalCluster (without --scheduler)")
    parser.add_argument("--threads-per-worker", type=int, default=0,
                        help="the library's threads in each worker (0: the worker's CPUs)")
    parser.add_argument("--brdf", action="append", default=[], help="as lumibl bake --brdf")
    parser.add_argument("--no-preview", action="store_true", help="skip the preview pictures")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")

    # Before any worker starts: the workers started here import the module
    # from where this process found it.
    problem = locate_module()
    if problem:
        print("bake_cluster: " + problem, file=sys.stderr)
        return 1

    from dask.distributed import Client, LocalCluster

    # The cluster's own chatter (workers joining and leaving) only when it
    # matters: distributed sets a level on each of its loggers.
    for name in list(logging.root.manager.loggerDict):
        if name == "distributed" or name.startswith("distributed."):
            logging.getLogger(name).setLevel(logging.WARNING)

    probes = find_probes(args.probes)
    if not probes:
        print("bake_cluster: no probe files in %s" % args.probes, file=sys.stderr)
        return 1
    options = {"preview": not args.no_preview}
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        # One library thread pool per worker process: the worker runs one
        # task at a time and the library spreads each bake over its threads.
        cluster = LocalCluster(n_workers=args.local_workers, threads_per_worker=1,
                               processes=True, dashboard_address=":0")
        client = Client(cluster)
    threads = args.threads_per_worker
    if not threads and cluster is not None:
        threads = max(1, (os.cpu_count() or 1) // args.local_workers)
    try:
        missing, reason = workers_without_module(client)
        if missing:
            print("bake_cluster: %d of %d workers cannot import lumimage (%s): set PYTHONPATH "
                  "on the workers to the folder holding lumimage*.so, or install it there" % (
                      len(missing), len(client.scheduler_info()["workers"]), reason),
                  file=sys.stderr)
            return 1
        index = bake_folder(client, probes, args.out, args.brdf, options, threads)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("baked %d of %d probes; index: %s" % (
        index["baked"], len(probes), os.path.join(args.out, "index.json")))
    return 0 if index["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
