"""histseg.objects: the objects of a class map as labels and numpy columns, against
scikit-image's regionprops on random label images, and the arguments it refuses."""
import numpy as np
import pytest

import histseg

pytestmark = pytest.mark.skipif(not hasattr(histseg, "objects"), reason="built without the objects library")


def _discs():
    cmap = np.full((120, 160), 50, dtype=np.uint8)
    yy, xx = np.mgrid[:120, :160]
    for (x, y, r) in [(30, 30, 10), (100, 40, 15), (60, 95, 6)]:
        cmap[(xx - x) ** 2 + (yy - y) ** 2 <= r * r] = 25
    return cmap


def test_discs_are_counted_and_measured():
    cmap = _discs()
    gray = np.where(cmap == 25, 40, 200).astype(np.uint8)
    labels, columns = histseg.objects(cmap, gray, pixel_size=2.0)
    assert labels.dtype == np.uint32 and labels.shape == cmap.shape
    assert list(columns["id"]) == [1, 2, 3]
    assert set(columns["level"]) == {25}
    for i, (x, y, r) in enumerate([(30, 30, 10), (100, 40, 15), (60, 95, 6)]):
        yy, xx = np.mgrid[:120, :160]
        area = int(((xx - x) ** 2 + (yy - y) ** 2 <= r * r).sum())
        assert columns["area"][i] == area
        assert columns["centroid_x"][i] == pytest.approx(x)
        assert columns["centroid_y"][i] == pytest.approx(y)
        assert columns["mean_gray"][i] == 40
        assert columns["area_um2"][i] == pytest.approx(4 * area)
    assert (labels > 0).sum() == columns["area"].sum()


def test_columns_equal_regionprops_on_random_maps():
    measure = pytest.importorskip("skimage.measure")
    rng = np.random.default_rng(7)
    for _ in range(5):
        cmap = np.where(rng.random((60, 80)) < 0.35, 25, 50).astype(np.uint8)
        labels, columns = histseg.objects(cmap, levels=[25], min_area=0)
        props = sorted(measure.regionprops(labels.astype(np.int64)), key=lambda p: p.label)
        assert len(props) == len(columns["id"])
        for p, area, cx, cy, bx, by, bw, bh in zip(props, columns["area"], columns["centroid_x"],
                                                    columns["centroid_y"], columns["bbox_x"], columns["bbox_y"],
                                                    columns["bbox_width"], columns["bbox_height"]):
            assert p.area == area
            assert p.centroid[0] == pytest.approx(cy) and p.centroid[1] == pytest.approx(cx)
            assert p.bbox == (by, bx, by + bh, bx + bw)


def test_sides_holes_and_sixteen_bit_samples():
    # A white cell (a ring of 50 around a nucleus of 25) and a red cell (25) on 75.
    cmap = np.full((80, 120), 75, dtype=np.uint8)
    yy, xx = np.mgrid[:80, :120]
    d1 = (xx - 30) ** 2 + (yy - 40) ** 2
    cmap[d1 <= 15 ** 2] = 50
    cmap[d1 <= 6 ** 2] = 25
    cmap[(xx - 85) ** 2 + (yy - 40) ** 2 <= 12 ** 2] = 25
    labels, columns = histseg.objects(cmap)
    assert list(columns["area"]) == [int((d1 <= 225).sum()), int(((xx - 85) ** 2 + (yy - 40) ** 2 <= 144).sum())]
    assert labels[40, 30] == 1, "the nucleus is part of the white cell"
    kept, _ = histseg.objects(cmap, levels=[25, 50], keep_holes=True)
    assert kept.max() == 3
    assert len(histseg.objects(cmap, levels="brighter")[1]["id"]) == 0
    wide = (cmap.astype(np.uint16) * 300)
    _, measured = histseg.objects(cmap, wide)
    assert measured["mean_gray8"][1] == 25 * 300 >> 8
    assert measured["mean_gray"][1] == 25 * 300


@pytest.mark.parametrize("kwargs, error", [
    ({"levels": [30]}, ValueError),
    ({"levels": "sideways"}, ValueError),
    ({"split_height": 0.0}, ValueError),
    ({"min_area": -1}, ValueError),
    ({"min_distance": 0}, ValueError),
    ({"pixel_size": -1.0}, ValueError),
])
def test_bad_arguments(kwargs, error):
    with pytest.raises(error):
        histseg.objects(_discs(), **kwargs)
    with pytest.raises(TypeError):
        histseg.objects(_discs().astype(np.float32))
