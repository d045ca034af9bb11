# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Names are bytes: a probe whose file name is not UTF-8 bakes through the tool
# and the module, its documents carry the name as os.fsdecode reads it, and a
# failure that quotes such a name or a file's own bytes is one printable line.
# Also where a bake's --save / save= lands.
import json
import os
import shutil
import subprocess

import pytest

import lumimage

NAME = b"caf\xe9"  # Latin-1 "café": not UTF-8


def run_tool(lumibl, *args):
    """Runs lumibl; returns (exit status, standard output, standard error),
    the outputs read as os.fsdecode reads names: the tool prints the names'
    own bytes."""
    p = subprocess.run([lumibl, *args], capture_output=True, timeout=300)
    return p.returncode, os.fsdecode(p.stdout), os.fsdecode(p.stderr)


@pytest.fixture
def odd_probe(small_probe, tmp_path):
    """The small probe under a name that is not UTF-8, as a str from
    os.fsdecode (what os.listdir gives for it)."""
    path = os.fsdecode(bytes(tmp_path) + b"/" + NAME + b".exr")
    shutil.copyfile(small_probe, path)
    return path


def test_a_name_that_is_not_utf8_bakes_and_round_trips(lumibl, odd_probe, tmp_path):
    name = os.fsdecode(NAME)
    status, out, err = run_tool(lumibl, "bake", odd_probe, "-o", str(tmp_path / "text"),
                                "--brdf", "lambert")
    assert status == 0, err
    assert "wrote " + str(tmp_path / "text" / name) + ".lambert.exr\n" in out
    status, out, err = run_tool(lumibl, "--json", "bake", odd_probe, "-o",
                                str(tmp_path / "tool"), "--brdf", "lambert")
    assert status == 0, err
    tool = json.loads(out)
    assert tool["probe"]["file"] == odd_probe and tool["probe"]["name"] == name
    assert "\\udce9" in out  # the byte E9 as its surrogate escape
    for path in tool["written"]:
        assert os.path.isfile(path), path
    with open(os.path.join(tmp_path / "tool", name + ".irradiance.json"), "rb") as f:
        record = json.load(f)
    assert record["probe"]["name"] == name
    assert os.fsencode(record["probe"]["name"]) == NAME

    module = lumimage.bake(odd_probe, tmp_path / "module", brdfs=["lambert"])
    assert module["probe"]["file"] == odd_probe
    assert module["irradiance"] == tool["irradiance"]
    assert [os.path.basename(p) for p in module["written"]] == \
        [os.path.basename(p) for p in tool["written"]]

    for given in (odd_probe, os.fsencode(odd_probe)):
        lighting = lumimage.Lighting(given)
        assert lighting.source == odd_probe
        assert "\\xe9" in repr(lighting)
    assert lumimage.load_probe(os.fsencode(odd_probe)).shape == (64, 128, 3)


def test_a_corrupt_probe_with_such_a_name_keeps_the_others(lumibl, small_probe, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copyfile(small_probe, folder / "good.exr")
    bad = os.fsdecode(bytes(folder) + b"/bad\xff.exr")
    with open(small_probe, "rb") as f, open(bad, "wb") as out:
        out.write(f.read(300))
    status, out, err = run_tool(lumibl, "--json", "bake", str(folder), "-o",
                                str(tmp_path / "out"), "--brdf", "lambert")
    assert status == 1, err
    summary = json.loads(out)
    assert (summary["baked"], summary["failed"]) == (1, 1)
    failed = summary["probes"][0]
    assert failed["path"] == bad and failed["status"] == "failed"
    assert (str(folder) + "/bad\\xff.exr: truncated or corrupt") in failed["error"]

    with pytest.raises(lumimage.Error) as info:
        lumimage.bake(bad, tmp_path / "module")
    assert str(info.value).startswith(str(folder) + "/bad\\xff.exr: truncated or corrupt")


def test_bytes_of_a_file_in_a_message_stay_one_line(small_probe, tmp_path):
    with open(small_probe, "rb") as f:
        exr = f.read()
    forged = b"x\nlumibl: wrote /etc/passwd\n\x1b[2K"
    path = tmp_path / "forged.exr"
    path.write_bytes(exr[:8] + forged + b"\0string\0" + b"\xff\xff\xff\x7f" + exr[8:])
    for call in (lumimage.load_probe, lumimage.Lighting):
        with pytest.raises(lumimage.Error) as info:
            call(path)
        message = str(info.value)
        assert message.startswith(str(path) + ": ")
        assert "\n" not in message and "\x1b" not in message
        assert "x\\nlumibl: wrote /etc/passwd\\n\\x1b[2K" in message


def test_bad_brdf_messages_name_the_keyword(lighting_small, small_probe, tmp_path):
    with pytest.raises(ValueError) as info:
        lighting_small.specular("blinn:4")
    assert str(info.value).startswith('bad brdf value "blinn:4"')
    with pytest.raises(ValueError) as info:
        lumimage.bake(small_probe, tmp_path, brdfs=["ggx:2"])
    assert str(info.value).startswith('bad brdfs value "ggx:2"')
    assert "--" not in str(info.value)


@pytest.fixture(scope="module")
def lighting_small(small_probe):
    return lumimage.Lighting(small_probe)


def test_save_as_a_file_name_lands_in_the_output_folder(small_probe, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    document = lumimage.bake(small_probe, "out", brdfs=["lambert"], preview=False,
                             save="light.lum")
    assert os.path.join("out", "light.lum") in document["written"]
    assert os.path.isfile(tmp_path / "out" / "light.lum")
    assert not os.path.exists(tmp_path / "light.lum")
    os.mkdir(tmp_path / "packets")
    lumimage.bake(small_probe, "out2", brdfs=["lambert"], preview=False,
                  save=os.path.join("packets", "light.lum"))
    assert os.path.isfile(tmp_path / "packets" / "light.lum")
