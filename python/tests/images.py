"""The images the tests run through both the module and the executable.

Every image is made from a fixed seed, so a failure names an image that can be made
again. Each is written for the executable in the text format (one value a line).
"""

import os

import numpy as np

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.environ.get("HISTSEG_SAMPLE", os.path.join(ROOT, "data", "blood_cells.txt"))
SHAPE = (170, 170)


def sample_text():
    with open(SAMPLE, "rb") as f:
        return f.read()


def sample_array():
    values = np.array(sample_text().split(), dtype=np.int64).reshape(SHAPE)
    assert values.min() >= 0 and values.max() <= 255
    return values.astype(np.uint8)


def _mixture(seed, parts):
    """Pixels drawn from normal distributions: parts = [(weight, mean, sd), ...]."""
    rng = np.random.default_rng(seed)
    weights = np.array([w for w, _, _ in parts], dtype=float)
    which = rng.choice(len(parts), size=SHAPE, p=weights / weights.sum())
    means = np.array([m for _, m, _ in parts])[which]
    sds = np.array([s for _, _, s in parts])[which]
    return np.clip(np.rint(rng.normal(means, sds)), 0, 255).astype(np.uint8)


def two_peaks():
    return _mixture(1, [(0.6, 70, 12), (0.4, 170, 20)])


def three_peaks():
    return _mixture(2, [(0.3, 40, 8), (0.4, 120, 15), (0.3, 210, 10)])


def _comb(seed, spacing, sd):
    rng = np.random.default_rng(seed)
    centres = rng.choice(np.arange(spacing // 2, 255, spacing), size=SHAPE)
    return np.clip(np.rint(rng.normal(centres, sd)), 0, 255).astype(np.uint8)


def comb():
    """Narrow peaks every 18 levels: 13 fitted peaks, 28 limits, levels up to 675."""
    return _comb(3, 18, 1)


def wide_comb():
    """Wider peaks every 16 levels: the fit marks intervals the screening did not."""
    return _comb(3, 16, 4)


def uniform():
    return np.random.default_rng(4).integers(0, 256, size=SHAPE).astype(np.uint8)


def constant():
    return np.full(SHAPE, 128, dtype=np.uint8)


def zeros():
    return np.zeros(SHAPE, dtype=np.uint8)


def ramp():
    return (np.add.outer(np.arange(170), np.arange(170)) % 256).astype(np.uint8)


def bright():
    """Mostly white: gray 255 closes the last class and is in it."""
    return _mixture(5, [(0.7, 255, 3), (0.3, 200, 10)])


def ten_classes():
    """The sample darker by 29 levels, with noise: exactly ten classes, the most whose
    levels (up to 250) fit in uint8."""
    rng = np.random.default_rng(71)
    shifted = sample_array().astype(np.int16) - 29 + rng.integers(-4, 5, size=SHAPE)
    return np.clip(shifted, 0, 255).astype(np.uint8)


def out_of_range():
    """int32 values around two peaks, some of them outside 0..255."""
    image = two_peaks().astype(np.int32)
    rng = np.random.default_rng(6)
    spots = rng.choice(image.size, size=400, replace=False)
    image.flat[spots] = rng.choice([-1, -255, 256, 300, 70000, -(2**31), 2**31 - 1], size=400)
    return image


# Images that analyse() takes as arrays, by name.
ARRAYS = {
    "two_peaks": two_peaks,
    "three_peaks": three_peaks,
    "comb": comb,
    "wide_comb": wide_comb,
    "uniform": uniform,
    "constant": constant,
    "zeros": zeros,
    "ramp": ramp,
    "bright": bright,
    "ten_classes": ten_classes,
    "out_of_range": out_of_range,
}


def text_of(image):
    return "".join(f"{v}\n" for v in image.ravel().tolist()).encode()


# Input texts that only the reader sees in this form: words that are not numbers,
# too few and too many values, other separators.
def malformed_text():
    words = sample_text().split()
    words[10] = b"abc"
    words[200] = b"12x"
    words[300] = b"+17"
    words[400] = b"-0"
    words[28899] = b"x"
    return b"\r\n".join(words) + b"\r\n"


def short_text():
    return b" ".join(sample_text().split()[:1000])


def surplus_text():
    return sample_text() + b"1 2 3 999 -4\n"


def one_line_text():
    return b"\t".join(sample_text().split())


TEXTS = {
    "sample": sample_text,
    "empty": lambda: b"",
    "malformed": malformed_text,
    "short": short_text,
    "surplus": surplus_text,
    "one_line": one_line_text,
}
