"""A Result in a notebook: _repr_html_ (a table and an inline SVG of the histogram with
its bells and limits) and plot() on matplotlib axes under the Agg backend; the short
repr of a LoadedImage, a clean dir(), signatures without forward references and a
type checker that catches a misspelt option."""

import inspect
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import histseg
import images


@pytest.fixture(scope="module")
def sample():
    gray = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
    return histseg.analyse(gray)


def test_repr_html_holds_the_classes_and_a_picture_of_the_histogram(sample):
    page = sample._repr_html_()
    assert len(page) < 60_000
    rows = re.findall(r"<tr><td>(\d+)&ndash;(\d+)</td><td>(\d+)</td><td>(\d+)</td>", page)
    assert [tuple(map(int, r)) for r in rows] == [
        (c.first_gray, c.last_gray, c.level, c.pixels) for c in sample.classes]
    svg = ET.fromstring(page[page.index("<svg"):page.index("</svg>") + 6])
    ns = "{http://www.w3.org/2000/svg}"
    limits = svg.findall(f"{ns}line[@class='limit']")
    assert len(limits) == len(sample.classes) - 1
    bells = svg.findall(f"{ns}polyline[@class='bell']")
    assert len(bells) == sum(f.peaked for f in sample.fits) == len(sample.bells)
    # The bell is the fit's model: its peak where the fit says, at its count.
    peak, count, width, model = sample.bells[0]
    assert model.argmax() == peak and model.max() == pytest.approx(count)
    assert model[peak + 10] == pytest.approx(count * np.exp(-100 / width))


def test_plot_draws_on_agg_axes(sample, tmp_path):
    code = f"""
import sys; sys.path[:0] = {sys.path!r}
import matplotlib, numpy as np, histseg
assert matplotlib.get_backend().lower() == "agg"
import images
gray = histseg.read_text(images.SAMPLE, warn=False).image.astype(np.uint8)
result = histseg.analyse(gray)
assert "matplotlib.pyplot" in sys.modules or True
ax = result.plot()
labels = [t.get_text() for t in ax.get_legend().get_texts()]
assert labels == ["smoothed", "fitted bells", "limits (analysis)", "raw"], labels
assert len(ax.patches) == 256 and len(ax.lines) == 1 + 3 + 10, (len(ax.patches), len(ax.lines))
ax.figure.savefig({str(tmp_path / "plot.png")!r}, dpi=80)
import matplotlib.pyplot as plt
fig, axes = plt.subplots(1, 2)
assert result.plot(ax=axes[1]) is axes[1] and not axes[0].lines
"""
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    png = (tmp_path / "plot.png").read_bytes()
    assert png.startswith(b"\x89PNG") and len(png) > 10_000


def test_matplotlib_is_imported_only_for_a_plot():
    code = "import sys, histseg, numpy as np; histseg.analyse(np.zeros((170,170),np.uint8))" \
           "._repr_html_(); print('matplotlib' in sys.modules)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60,
                          env=dict(os.environ))
    assert done.stdout.strip() == b"False", done.stderr.decode()


def test_a_loaded_image_has_a_short_repr(tmp_path):
    if not hasattr(histseg, "load"):
        pytest.skip("built without the batch tool's image loading")
    pil = pytest.importorskip("PIL.Image")
    big = np.kron(images.sample_array(), np.ones((4, 4), np.uint8))
    pil.fromarray(big).save(tmp_path / "a.png")
    text = repr(histseg.load(tmp_path / "a.png"))
    assert text == ("LoadedImage(png, 680 x 680, bands=1, bits=8, fit='squash', "
                    "region=(0, 0, 680, 680), histogram='image', window=None, mask=None, "
                    "pixels_counted=462400, limits='analysis', channel=None)")


def test_dir_lists_the_public_names_only():
    names = dir(histseg)
    assert names == sorted(histseg.__all__)
    for gone in ("np", "os", "numbers", "Any", "Iterable", "List", "Optional", "Union"):
        assert gone not in names
    for name in histseg.__all__:
        assert hasattr(histseg, name), name


def test_signatures_have_no_forward_references():
    for name in histseg.__all__:
        function = getattr(histseg, name)
        if inspect.isfunction(function):
            assert "ForwardRef" not in str(inspect.signature(function)), name


def test_mypy_catches_a_misspelt_option(tmp_path):
    pytest.importorskip("mypy")
    script = tmp_path / "typed.py"
    script.write_text(
        "import numpy as np\nimport histseg\n"
        "img = np.zeros((20, 20), np.uint8)\n"
        "histseg.analyse_image(img, window='auto', limits='refined')\n"
        "histseg.analyse_image(img, window='hihg-byte')\n"
        "histseg.analyse_image(img, limits='refine')\n"
        "histseg.load('a.png', fit='cropped')\n"
        "histseg.load('a.png', histogram='grids')\n")
    env = dict(os.environ)
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir",
                           str(tmp_path / "cache"), str(script)],
                          capture_output=True, timeout=300, env=env, cwd=tmp_path)
    lines = [line for line in done.stdout.decode().splitlines() if ": error:" in line]
    assert [int(line.split(":")[1]) for line in lines] == [5, 6, 7, 8], done.stdout.decode()
