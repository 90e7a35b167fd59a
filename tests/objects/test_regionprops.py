"""The objects library against scikit-image on random class maps.

The library runs through histseg_objects_probe (its path in HISTSEG_OBJECTS_PROBE),
which reads a raw class map and prints every figure in the shortest form that
reads back to the same double; scikit-image's label and regionprops run on the
same map and on the probe's own label image.
"""

import csv
import io
import os
import subprocess

import numpy as np
import pytest
from scipy import ndimage as ndi
from skimage.measure import label, regionprops

PROBE = os.environ.get("HISTSEG_OBJECTS_PROBE", "")
LEVELS = (25, 50, 75, 100)
COLUMNS = ("id level area perimeter diameter circularity centroid_x centroid_y "
           "bbox_x bbox_y bbox_width bbox_height mean_gray sd_gray border").split()
INTEGERS = {"id", "level", "area", "bbox_x", "bbox_y", "bbox_width", "bbox_height", "border"}

pytestmark = pytest.mark.skipif(not PROBE, reason="HISTSEG_OBJECTS_PROBE not set")


def run_probe(tmp_path, class_map, *args, gray=None, check=True):
    """The probe on `class_map` (int32): (labels, rows as dicts, the min-distance it
    used), or with check=False the finished process."""
    height, width = class_map.shape
    map_path = tmp_path / "map.raw"
    labels_path = tmp_path / "labels.raw"
    np.ascontiguousarray(class_map, dtype=np.int32).tofile(map_path)
    command = [PROBE, "--map", str(map_path), "--type", "i32", "--width", str(width),
               "--height", str(height), "--labels", str(labels_path), *args]
    if gray is not None:
        gray_path = tmp_path / "gray.raw"
        np.ascontiguousarray(gray, dtype=np.uint8).tofile(gray_path)
        command += ["--gray", str(gray_path)]
    done = subprocess.run(command, capture_output=True, text=True)
    if not check:
        return done
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("objects ")
    rows = []
    for line in lines[1:]:
        values = line.split()
        row = {}
        for name, text in zip(COLUMNS, values):
            row[name] = int(text) if name in INTEGERS else float(text)
        rows.append(row)
    assert len(rows) == int(lines[0].split()[1])
    labels = np.fromfile(labels_path, dtype=np.uint32).reshape(height, width)
    return labels, rows, int(lines[0].split()[3])


def random_class_map(seed, sparse=False, salt=True):
    """Smoothed noise cut into four classes, with salt of every class and of 0 (unless
    salt is False); or, sparse, blobs of three classes on a background of 25."""
    rng = np.random.default_rng(seed)
    height, width = (int(v) for v in rng.integers(40, 180, 2))
    field = ndi.gaussian_filter(rng.random((height, width)), rng.uniform(1.5, 4.0))
    if sparse:
        cut = np.quantile(field, [0.7, 0.8, 0.9])
    else:
        cut = np.quantile(field, [0.25, 0.5, 0.75])
    class_map = np.asarray(LEVELS)[np.digitize(field, cut)]
    salted = rng.random((height, width)) < (0.01 if salt else 0)
    class_map[salted] = rng.choice((0,) + LEVELS, int(salted.sum()))
    gray = rng.integers(0, 256, (height, width), dtype=np.uint8)
    return class_map.astype(np.int32), gray


def same_partition(a, b):
    """True when label images a and b (0 = none) split the pixels alike."""
    if not np.array_equal(a > 0, b > 0):
        return False
    pairs = np.unique(np.stack([a[a > 0], b[a > 0]]), axis=1)
    return len(np.unique(pairs[0])) == pairs.shape[1] == len(np.unique(pairs[1]))


def first_pixel_order(labels):
    flat = labels.ravel()
    ids, first = np.unique(flat, return_index=True)
    return ids[ids > 0][np.argsort(first[ids > 0])]


SEEDS = [(seed, sparse) for seed in range(8) for sparse in (False, True)]


@pytest.mark.parametrize("seed,sparse", SEEDS)
def test_regions_are_skimage_label_of_equal_values(tmp_path, seed, sparse):
    class_map, _ = random_class_map(seed, sparse)
    labels, rows, _ = run_probe(tmp_path, class_map, "--objects", ",".join(map(str, LEVELS)),
                             "--min-area", "1", "--keep-holes")
    expected = label(class_map, background=0, connectivity=2)
    assert same_partition(labels, expected)
    assert len(rows) == expected.max()
    assert list(first_pixel_order(labels)) == list(range(1, len(rows) + 1))
    for row in rows:
        level = np.unique(class_map[labels == row["id"]])
        assert list(level) == [row["level"]]


@pytest.mark.parametrize("seed,sparse", SEEDS)
def test_joined_objects_are_skimage_label_of_the_chosen_classes(tmp_path, seed, sparse):
    class_map, _ = random_class_map(seed, sparse)
    labels, rows, _ = run_probe(tmp_path, class_map, "--objects", "50,75,100", "--join",
                             "--min-area", "1", "--keep-holes")
    chosen = np.isin(class_map, (50, 75, 100))
    assert same_partition(labels, label(chosen, background=0, connectivity=2))
    for row in rows:
        counts = [(class_map[labels == row["id"]] == level).sum() for level in (50, 75, 100)]
        assert row["level"] == (50, 75, 100)[int(np.argmax(counts))]  # the first of the largest


@pytest.mark.parametrize("seed,sparse", SEEDS)
def test_holes_filled_are_scipy_binary_fill_holes(tmp_path, seed, sparse):
    """Joined, the objects with their holes are the regions of scipy's binary_fill_holes
    of the chosen classes (holes four-connected, objects eight-connected)."""
    class_map, _ = random_class_map(seed, sparse)
    labels, rows, _ = run_probe(tmp_path, class_map, "--objects", "50,75,100", "--join",
                             "--min-area", "1")
    filled = ndi.binary_fill_holes(np.isin(class_map, (50, 75, 100)))
    assert same_partition(labels, label(filled, background=0, connectivity=2))
    assert sum(row["area"] for row in rows) == filled.sum()


@pytest.mark.parametrize("mode", [[], ["--join"], ["--split"], ["--join", "--split"], ["--drop-border"]])
@pytest.mark.parametrize("seed,sparse", SEEDS)
def test_measurements_are_regionprops_of_the_label_image(tmp_path, seed, sparse, mode):
    class_map, gray = random_class_map(seed, sparse)
    labels, rows, _ = run_probe(tmp_path, class_map, "--min-area", "3", *mode, gray=gray)
    props = regionprops(labels.astype(np.int64), intensity_image=gray)
    assert [p.label for p in props] == [row["id"] for row in rows]
    height, width = class_map.shape
    for row, p in zip(rows, props):
        where = f"object {row['id']}"
        assert row["area"] == p.area, where
        # regionprops' centroid is (row, column); ours is x = column, y = row.
        assert row["centroid_x"] == p.centroid[1], where
        assert row["centroid_y"] == p.centroid[0], where
        min_row, min_col, max_row, max_col = p.bbox
        assert (row["bbox_x"], row["bbox_y"]) == (min_col, min_row), where
        assert (row["bbox_width"], row["bbox_height"]) == (max_col - min_col, max_row - min_row), where
        assert row["diameter"] == pytest.approx(p.equivalent_diameter, rel=1e-14), where
        values = gray[labels == row["id"]]
        assert row["mean_gray"] == p.intensity_mean, where
        assert row["sd_gray"] == pytest.approx(np.std(values), rel=1e-12, abs=1e-12), where
        border = min_row == 0 or min_col == 0 or max_row == height or max_col == width
        assert row["border"] == int(border), where
        assert row["area"] >= 3
        if row["perimeter"] > 0:
            assert row["circularity"] == pytest.approx(
                4 * np.pi * row["area"] / row["perimeter"] ** 2, rel=1e-14), where
        else:
            assert row["circularity"] == 0
    if "--drop-border" in mode:
        assert all(row["border"] == 0 for row in rows)


@pytest.mark.parametrize("seed", range(8))
def test_perimeter_against_skimage(tmp_path, seed):
    """The outer outline only, on drawn ellipses (semi-axes 10 to 40, any angle) with
    a hole: within 4 % of Ramanujan's length of the ellipse, and a little under
    skimage's perimeter of the ellipse without its hole, which runs longer on curves
    (docs/objects.md)."""
    rng = np.random.default_rng(seed)
    for _ in range(6):
        a, b = rng.uniform(10, 40, 2)
        angle = rng.uniform(0, np.pi)
        size = int(2 * max(a, b) + 12)
        rows, cols = np.mgrid[:size, :size] - (size - 1) / 2 + rng.uniform(-0.5, 0.5, 2)[:, None, None]
        u = cols * np.cos(angle) + rows * np.sin(angle)
        v = -cols * np.sin(angle) + rows * np.cos(angle)
        inside = (u / a) ** 2 + (v / b) ** 2 <= 1
        class_map = np.where(inside, 50, 25).astype(np.int32)
        class_map[(u / a) ** 2 + (v / b) ** 2 <= 0.04] = 25  # a hole: no outline of its own
        _, rows_found, _ = run_probe(tmp_path, class_map, "--objects", "50", "--min-area", "1")
        assert len(rows_found) == 1
        ours = rows_found[0]["perimeter"]
        h = ((a - b) / (a + b)) ** 2
        ellipse = np.pi * (a + b) * (1 + 3 * h / (10 + np.sqrt(4 - 3 * h)))
        assert ours == pytest.approx(ellipse, rel=0.04), (a, b, angle)
        theirs = regionprops(inside.astype(np.uint8))[0].perimeter
        assert 0.90 * theirs <= ours <= 1.01 * theirs, (a, b, angle, ours, theirs)


def test_split_matches_skimage_watershed_on_touching_discs(tmp_path):
    """Touching discs split by the probe and by scipy's distance transform with
    scikit-image's peak_local_max and watershed: the same pieces but for a few
    pixels along the cuts."""
    from skimage.feature import peak_local_max
    from skimage.segmentation import watershed

    class_map = np.full((160, 260), 25, dtype=np.int32)
    rows, cols = np.mgrid[:160, :260]
    discs = [(40, 40, 20), (79, 40, 20), (150, 40, 20), (174, 52, 8), (60, 120, 15),
             (81, 141, 15), (200, 120, 25), (238, 120, 14), (30, 130, 6)]
    for cx, cy, r in discs:
        class_map[(cols - cx) ** 2 + (rows - cy) ** 2 <= r * r] = 50
    labels, found, _ = run_probe(tmp_path, class_map, "--split", "--min-area", "10")
    assert len(found) == len(discs)
    mask = class_map == 50
    distance = ndi.distance_transform_edt(mask)
    peaks = peak_local_max(distance, min_distance=5, labels=label(mask, connectivity=2),
                           exclude_border=False)
    markers = np.zeros(mask.shape, dtype=np.int32)
    markers[tuple(peaks.T)] = np.arange(1, len(peaks) + 1)
    theirs = watershed(-distance, markers, mask=mask)
    assert theirs.max() == len(discs)
    for cx, cy, r in discs:
        ours_piece = labels == labels[cy, cx]
        their_piece = theirs == theirs[cy, cx]
        assert (ours_piece != their_piece).sum() <= 2 * r + 1


def test_csv_agrees_with_the_table(tmp_path):
    class_map, gray = random_class_map(5, sparse=True)
    csv_path = tmp_path / "objects.csv"
    _, rows, _ = run_probe(tmp_path, class_map, "--pixel-size", "0.25", "--csv", str(csv_path), gray=gray)
    text = csv_path.read_text()
    records = list(csv.reader(io.StringIO(text)))
    assert records[0] == COLUMNS + ["area_um2", "diameter_um", "mean_gray8", "sd_gray8"]
    assert len(records) == len(rows) + 1 > 1
    for record, row in zip(records[1:], rows):
        for name, field in zip(COLUMNS, record):
            if isinstance(row[name], int):
                assert int(field) == row[name]
            else:
                assert field == f"{row[name]:.4f}", name
        assert float(record[15]) == pytest.approx(row["area"] * 0.0625, abs=5e-5)
        assert float(record[16]) == pytest.approx(row["diameter"] * 0.25, abs=5e-5)


@pytest.mark.parametrize("args,message", [
    (["--objects", "60"], "no pixel of the class map has level 60"),
    (["--objects", "25,x"], "is not a level"),
    (["--min-area", "-1"], "min-area: -1"),
    (["--split", "--min-distance", "-2"], "min-distance: -2"),
    (["--pixel-size", "-0.5"], "pixel-size"),
])
def test_bad_arguments_exit_2(tmp_path, args, message):
    class_map, _ = random_class_map(1)
    done = run_probe(tmp_path, class_map, *args, check=False)
    assert done.returncode == 2
    assert message in done.stderr
    assert done.stdout == ""
