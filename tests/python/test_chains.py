# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Lighting.chain and lumimage.dfg: the levels and faces of the files lumibl
# bake --chain writes (the same values before rounding to half), and the same
# one-line refusals.
import struct

import numpy as np
import pytest

import lumimage
from conftest import tool_bake

# (schedule, base size, level sizes)
CHAINS = [
    ("gltf", 16, [16, 8, 4, 2]),
    ("filament", 16, [16, 8, 4, 2, 1]),
    ("threejs", 32, [32, 16, 8]),
]


def read_ktx2(path):
    """The levels of a KTX 2 file of RGBA16F texels (as file/Ktx2.h writes
    them): a list, level 0 first, of (faces, N, N, 4) float16 arrays."""
    data = open(path, "rb").read()
    assert data[:12] == b"\xabKTX 20\xbb\r\n\x1a\n"
    vk_format, _, width, height, _, _, faces, levels = struct.unpack_from("<8I", data, 12)
    assert vk_format == 97
    out = []
    for level in range(levels):
        offset, length, _ = struct.unpack_from("<3Q", data, 80 + 24 * level)
        n = max(1, width >> level)
        out.append(np.frombuffer(data, "<f2", length // 2, offset).reshape(faces, n, n, 4))
    return out


@pytest.mark.parametrize("schedule,size,sizes", CHAINS)
def test_chain_is_what_the_bake_writes(lumibl, probe_dir, tmp_path, schedule, size, sizes):
    probe = str(probe_dir / "sunset.exr")  # 256 x 128: holds a base of 64
    lighting = lumimage.Lighting(probe, up="+Y", rotate=30)
    chain = lighting.chain(schedule, size)
    assert [level.shape for level in chain] == [(6, n, n, 3) for n in sizes]
    assert all(level.dtype == np.float32 for level in chain)
    doc = tool_bake(lumibl, probe, tmp_path, "--brdf", "lambert", "--no-preview", "--up", "+Y",
                    "--rotate", "30", "--chain", schedule, "--chain-size", str(size))
    entry = doc["chains"][0]
    assert [level["size"] for level in entry["levels"]] == sizes
    levels = read_ktx2(entry["file"])
    assert len(levels) == len(chain)
    for n, (ours, theirs) in enumerate(zip(chain, levels)):
        # The file's halves are the array's floats rounded, face by face and
        # row by row (rows top first in both).
        assert np.array_equal(ours.astype(np.float16), theirs[..., :3]), (schedule, n)
        assert np.all(theirs[..., 3] == 1)


def test_dfg_is_the_table_the_bake_writes(lumibl, small_probe, tmp_path):
    table = lumimage.dfg(128)
    assert table.shape == (128, 128, 3) and table.dtype == np.float32
    doc = tool_bake(lumibl, small_probe, tmp_path, "--brdf", "lambert", "--no-preview",
                    "--chain", "gltf", "--chain-size", "16")
    (image,) = read_ktx2(doc["dfg"]["ktx2"])
    assert np.array_equal(table.astype(np.float16), image[0, ..., :3])
    # Row 0 is the smoothest: at n.v near 1 a mirror reflects f0 alone.
    assert table[0, -1, 0] == pytest.approx(1.0, abs=1e-3)
    assert table[0, -1, 1] == pytest.approx(0.0, abs=1e-3)
    # The albedo with F = 1 is the sum of the two factors.
    assert np.allclose(table[..., 0] + table[..., 1], table[..., 2], atol=1e-5)
    assert lumimage.dfg(4).shape == (4, 4, 3)


@pytest.mark.parametrize("call,message", [
    (lambda l: l.chain("unity"), "unknown chain schedule 'unity' (expected filament, threejs "
                                 "or gltf)"),
    (lambda l: l.chain("gltf", 100), "chain size 100 is not a power of two from 16 to 2048"),
    (lambda l: l.chain("gltf", 4096), "chain size 4096 is not a power of two from 16 to 2048"),
    (lambda l: l.chain("gltf", 64), "a chain of base size 64 needs at least 256 pixels around "
                                    "the horizon and it has 128; use a chain size of at most 32"),
    (lambda l: lumimage.dfg(0), "DFG table size 0 is not from 1 to 4096"),
])
def test_bad_arguments_are_value_errors_with_the_tools_line(small_probe, call, message):
    lighting = lumimage.Lighting(small_probe)  # 128 x 64
    with pytest.raises(ValueError) as error:
        call(lighting)
    assert message in str(error.value)
    assert "\n" not in str(error.value)


def test_a_loaded_object_has_no_probe_to_make_a_chain_from(small_probe, tmp_path):
    lighting = lumimage.Lighting(small_probe)
    lighting.save(tmp_path / "l.lum")
    with pytest.raises(lumimage.Error, match="keeps no full-resolution probe"):
        lumimage.Lighting.load(tmp_path / "l.lum").chain("gltf", 16)
