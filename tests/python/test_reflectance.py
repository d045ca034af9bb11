# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Reflectances written in Python: a lobe, a vectorised sample table (one
# value or RGB), and what the module does with the ones that fail.
import math

import numpy as np
import pytest

import lumimage


def phong(n, c):
    """The library's normalised Phong lobe, in its own order of operations."""
    return (n + 1.0) / (2.0 * math.pi) * math.pow(min(c, 1.0), n) if c > 0.0 else 0.0


def phong_table(n, theta):
    """The lobe at the lighting-side angles, with the C library's cos and pow."""
    return np.array([phong(n, math.cos(t)) for t in theta.ravel()]).reshape(theta.shape)


class PhongLobe:
    def __init__(self, n, key):
        self.n, self.key = n, key

    def lobe(self, c):
        return phong(self.n, c)


class PhongTable:
    def __init__(self, n, key):
        self.n, self.key = n, key
        self.calls = 0

    def sample(self, theta_a, theta_b, phi):
        self.calls += 1
        assert theta_a.shape == (100, 1, 1) and theta_b.shape == (1, 100, 1)
        assert phi.shape == (1, 1, 200)
        return phong_table(self.n, theta_a)


class ThreePhongs:
    """Red, green and blue from three Phong exponents."""
    key = 12

    def sample(self, theta_a, theta_b, phi):
        channels = [phong_table(n, theta_a) for n in (8, 32, 2)]
        return np.stack(np.broadcast_arrays(*channels, theta_b * 0, phi * 0)[:3], axis=-1)


@pytest.fixture(scope="module", params=["exact", "rectangle"])
def lighting(request, probe_dir):
    return lumimage.Lighting(probe_dir / "sunset.exr", quadrature=request.param)


def assert_same_map(lighting, table_map, preset_map):
    """A map from a sample table against the preset's map of the same lobe."""
    if lighting.quadrature == "rectangle":
        # The preset fills the same table from the same lobe values.
        assert np.array_equal(table_map, preset_map)
    else:
        # The preset's lobe is projected in one dimension, the table with the
        # exact weights of its grid: both exact for the bands used, so they
        # agree to the rounding of double sums, which now and then moves a
        # float map sample by its last place (6e-8 of it).
        np.testing.assert_allclose(table_map, preset_map, rtol=3e-7,
                                   atol=1e-7 * float(np.abs(preset_map).max()))


def test_python_lobe_is_the_preset(lighting):
    # The same lobe through the same path (the exact quadrature projects the
    # lobe itself): the same bits.
    assert np.array_equal(lighting.specular(PhongLobe(32, key=101)), lighting.specular("phong:32"))


def test_sample_table_is_the_preset(lighting):
    preset = lighting.specular("phong:32")
    table = PhongTable(32, key=102)
    assert_same_map(lighting, lighting.specular(table), preset)
    # Cached by key: a second request does not sample again.
    lighting.specular(table)
    assert table.calls == 1
    assert 102 in lighting.cached_keys()


def test_rgb_table_keeps_its_channels_apart(lighting):
    rgb = lighting.specular(ThreePhongs())
    for channel, preset in enumerate(("phong:8", "phong:32", "phong:2")):
        assert_same_map(lighting, rgb[..., channel], lighting.specular(preset)[..., channel])


class Failing:
    def __init__(self, key, error):
        self.key, self.error = key, error

    def sample(self, *angles):
        raise self.error


class Returning:
    def __init__(self, key, value):
        self.key, self.value = key, value

    def sample(self, *angles):
        return self.value


class BadLobe:
    key = 131

    def lobe(self, c):
        return float("nan") if c > 0.5 else 1.0


class Keyed:
    def __init__(self, key):
        self.key = key

    def lobe(self, c):
        return max(c, 0.0)


BAD_REFLECTANCES = [
    (Failing(120, KeyError("no such texture")), KeyError, "no such texture"),
    (Returning(121, np.zeros((100, 100, 7))), ValueError, "does not broadcast"),
    (Returning(122, np.full((100, 100, 200), np.inf)), ValueError, "NaN or infinite"),
    (Returning(123, "not numbers"), ValueError, ""),
    (BadLobe(), ValueError, "not finite"),
    (Keyed(0x40000000), ValueError, "presets"),
    (Keyed(2 ** 31), ValueError, "outside"),
    (Keyed(True), TypeError, "int"),
    (Keyed("7"), TypeError, "int"),
    (object(), TypeError, "key"),
]


@pytest.mark.parametrize("rf, error, text", BAD_REFLECTANCES,
                         ids=[f"{type(r[0]).__name__}-{i}" for i, r in enumerate(BAD_REFLECTANCES)])
def test_bad_reflectances_raise(lighting, rf, error, text):
    before = lighting.cached_keys()
    with pytest.raises(error, match=text):
        lighting.specular(rf)
    # A failed reflectance leaves nothing in the cache; the object still works.
    assert lighting.cached_keys() == before
    assert lighting.specular("ggx:0.5").shape == (100, 200, 3)


def test_failed_key_is_computed_again_once_mended(lighting):
    class Mendable:
        key = 140
        broken = True

        def lobe(self, c):
            if self.broken:
                raise RuntimeError("not yet")
            return phong(16, c)

    rf = Mendable()
    with pytest.raises(RuntimeError, match="not yet"):
        lighting.specular(rf)
    rf.broken = False
    assert np.array_equal(lighting.specular(rf), lighting.specular("phong:16"))


def test_zero_reflectance_is_refused(lighting):
    with pytest.raises(lumimage.Error, match="refused the reflectance"):
        lighting.specular(Returning(150, np.zeros((100, 1, 1))))
