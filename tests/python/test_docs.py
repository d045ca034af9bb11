# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# What the documentation shows is what this build makes: the preview picture
# of docs/README.md is a preview of the default probe as lumibl writes it now,
# chunk for chunk.
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def png_chunks(path):
    """The chunks of a PNG file: [(type, data)], the image data left out."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8].decode("latin-1")
        chunks.append((kind, b"" if kind == "IDAT" else data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def test_the_docs_preview_carries_what_a_fresh_preview_carries(lumibl, tmp_path):
    fresh = tmp_path / "fresh.png"
    subprocess.run([lumibl, "-q", "preview", "-o", str(fresh)], check=True, timeout=300)
    shown = png_chunks(os.path.join(SOURCE, "docs", "images", "preview.png"))
    made = png_chunks(fresh)
    # Header (size, depth, colour type) and the colour chunks (sRGB, gAMA),
    # in the same order; the pixels follow the code of the day.
    assert [c for c in shown if c[0] != "IDAT"] == [c for c in made if c[0] != "IDAT"]
    assert {"sRGB", "gAMA"} <= {kind for kind, _ in made}


def test_the_host_page_states_the_quadrature_a_host_gets():
    """docs/host.md: the core's default rule is the rectangle one, under which
    a uniform probe's maps are the figures it quotes, and 1 under the exact
    rule the tool and the module use."""
    import numpy as np

    import lumimage

    with open(os.path.join(SOURCE, "docs", "host.md")) as f:
        page = " ".join(f.read().split())  # lines joined
    assert "setQuadrature(lumImage::Quadrature::kExact)" in page
    uniform = np.ones((256, 512, 3), np.float32)
    assert lumimage.Lighting(uniform).quadrature == "exact"
    rectangle = lumimage.Lighting(uniform, quadrature="rectangle")
    exact = lumimage.Lighting(uniform, quadrature="exact")
    for brdf in ("phong:8", "ggx:0.5", "lambert"):
        quoted = "%.4f (`%s`)" % (rectangle.specular(brdf).mean(), brdf)
        assert quoted in page, quoted
        assert np.allclose(exact.specular(brdf), 1.0, rtol=0, atol=1e-6), brdf
