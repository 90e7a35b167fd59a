"""The exports of histseg-batch read back by readers of their own: json and shapely
for objects.geojson, zarr for labels.ome.zarr, tifffile for labels.tif, and a reader
of the ImageJ ROI format written here for objects.roi.zip. The scenes are drawn
here: discs that touch, rings with holes, pixels touching at corners, a 16-bit
image."""
import csv
import io
import json
import os
import struct
import subprocess
import zipfile

import numpy as np
import pytest
from PIL import Image

shapely_geometry = pytest.importorskip("shapely.geometry")
zarr = pytest.importorskip("zarr")
tifffile = pytest.importorskip("tifffile")

BATCH = os.environ["HISTSEG_BATCH"]


def _scene(seed, shape=(240, 320), bits=8):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[:shape[0], :shape[1]]
    dark = np.zeros(shape, bool)
    for _ in range(18):
        x, y, r = rng.integers(15, shape[1] - 15), rng.integers(15, shape[0] - 15), rng.integers(5, 16)
        dark |= (xx - x) ** 2 + (yy - y) ** 2 <= r * r
    d2 = (xx - 160) ** 2 + (yy - 120) ** 2
    dark |= (d2 <= 28 ** 2) & (d2 > 9 ** 2)           # a ring with a hole
    dark[10:14, 10:14] = False
    for k in range(6):                                 # a diagonal chain of pixels
        dark[200 + k, 20 + k] = True
    img = np.where(dark, 60.0, 200.0) + rng.normal(0, 4, shape)
    if bits == 16:
        return np.clip(img * 256, 0, 65535).astype(np.uint16)
    return np.clip(img, 0, 255).astype(np.uint8)


def _read_roi(data):
    """An ImageJ ROI: (type, top, left, bottom, right, points, name)."""
    assert data[:4] == b"Iout"
    _version, kind = struct.unpack(">hB", data[4:7])
    top, left, bottom, right, n = struct.unpack(">hhhhH", data[8:18])
    if n == 0:
        n = struct.unpack(">i", data[18:22])[0]
    header2 = struct.unpack(">i", data[60:64])[0]
    xs = struct.unpack(f">{n}h", data[64:64 + 2 * n])
    ys = struct.unpack(f">{n}h", data[64 + 2 * n:64 + 4 * n])
    points = [(left + x, top + y) for x, y in zip(xs, ys)]
    offset, length = struct.unpack(">ii", data[header2 + 16:header2 + 24])
    name = data[offset:offset + 2 * length].decode("utf-16-be")
    return kind, top, left, bottom, right, points, name


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    base = tmp_path_factory.mktemp("exports")
    inputs = []
    for k, bits in enumerate([8, 8, 16]):
        path = base / f"scene{k}.png"
        Image.fromarray(_scene(k, bits=bits)).save(path)
        inputs.append(str(path))
    out = base / "out"
    # Holes kept: the ring must reach the writers with its hole for the interior rings.
    subprocess.run([BATCH, *inputs, "-o", str(out), "--objects", "auto", "--min-area", "0", "-q",
                    "--keep-holes", "--export", "geojson,imagej,ome-zarr", "--pixel-size", "0.5"],
                   check=True)
    return inputs, out


def _folders(out):
    return sorted(p for p in out.iterdir() if p.is_dir())


def _table(folder):
    with open(folder / "objects.csv", newline="") as f:
        return list(csv.DictReader(f))


def test_geojson_polygons_cover_the_pixels(run):
    _, out = run
    for folder in _folders(out):
        labels = tifffile.imread(folder / "labels.tif")
        rows = _table(folder)
        doc = json.loads((folder / "objects.geojson").read_text())
        assert doc["type"] == "FeatureCollection"
        assert len(doc["features"]) == len(rows) > 5
        counts = np.bincount(labels.ravel(), minlength=len(rows) + 1)
        for feature, row in zip(doc["features"], rows):
            props = feature["properties"]
            assert props["objectType"] == "detection"
            assert props["id"] == int(row["id"])
            assert props["classification"]["name"] == "level " + row["level"]
            assert len(props["classification"]["color"]) == 3
            assert props["measurements"]["area"] == int(row["area"])
            assert props["measurements"]["perimeter"] == pytest.approx(float(row["perimeter"]))
            shape = shapely_geometry.shape(feature["geometry"])
            assert shape.is_valid
            pixels = counts[props["id"]]
            assert pixels == int(row["area"])
            assert shape.area == pytest.approx(pixels)
            minx, miny, maxx, maxy = shape.bounds
            assert (minx, miny) == (int(row["bbox_x"]), int(row["bbox_y"]))
            assert (maxx - minx, maxy - miny) == (int(row["bbox_width"]), int(row["bbox_height"]))
            # Holes or not, the polygon less its holes is exactly the pixels; the
            # outer rings alone only for an object without holes.
            outers = sum(shapely_geometry.Polygon(p[0]).area for p in _polygons(feature["geometry"]))
            holes = sum(len(p) - 1 for p in _polygons(feature["geometry"]))
            assert (outers == pixels) == (holes == 0)


def _polygons(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["coordinates"]]
    return geometry["coordinates"]


def test_holes_and_corner_contacts_are_drawn(run):
    _, out = run
    doc = json.loads((_folders(out)[0] / "objects.geojson").read_text())
    kinds = [(f["geometry"]["type"], len(f["geometry"]["coordinates"])) for f in doc["features"]]
    assert any(t == "Polygon" and n > 1 for t, n in kinds)  # the ring's hole
    assert ("MultiPolygon", 6) in kinds                      # the diagonal chain of pixels


def test_rois_bound_the_objects(run):
    _, out = run
    for folder in _folders(out):
        rows = _table(folder)
        with zipfile.ZipFile(folder / "objects.roi.zip") as z:
            names = z.namelist()
            assert names == [f"{r['id']}.roi" for r in rows]
            for name, row in zip(names, rows):
                kind, top, left, bottom, right, points, roi_name = _read_roi(z.read(name))
                assert kind == 0 and roi_name == row["id"]
                assert (left, top) == (int(row["bbox_x"]), int(row["bbox_y"]))
                assert (right - left, bottom - top) == (int(row["bbox_width"]), int(row["bbox_height"]))
                xs, ys = zip(*points)
                assert (min(xs), max(xs), min(ys), max(ys)) == (left, right, top, bottom)


def test_ngff_labels_equal_labels_tif(run):
    _, out = run
    for folder in _folders(out):
        labels = tifffile.imread(folder / "labels.tif")
        root = zarr.open_group(str(folder / "labels.ome.zarr"), mode="r")
        attrs = root.attrs.asdict()
        assert attrs["multiscales"][0]["version"] == "0.4"
        assert [a["name"] for a in attrs["multiscales"][0]["axes"]] == ["y", "x"]
        assert root["0"].shape == labels.shape and root["0"].dtype == np.uint8
        assert root["labels"].attrs["labels"] == ["objects"]
        group = root["labels/objects"]
        np.testing.assert_array_equal(group["0"][:], labels)
        image_label = group.attrs["image-label"]
        rows = _table(folder)
        assert [c["label-value"] for c in image_label["colors"]] == [int(r["id"]) for r in rows]
        for prop, row in zip(image_label["properties"], rows):
            assert prop["label-value"] == int(row["id"]) and prop["area"] == int(row["area"])
            assert prop["class"] == "level " + row["level"]


def test_batch_objects_csv_joins_the_folders_in_input_order(run):
    inputs, out = run
    with open(out / "objects.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert list(rows[0])[0] == "input" and "area_um2" in rows[0]
    expected = []
    for path, folder in zip(inputs, _folders(out)):
        expected += [dict(input=path, **r) for r in _table(folder)]
    assert rows == expected


def test_python_geojson_is_the_batch_geojson():
    histseg = pytest.importorskip("histseg")
    if not hasattr(histseg, "to_geojson"):
        pytest.skip("built without the exports")
    cmap = np.where(_scene(0) < 130, 25, 50).astype(np.uint8)
    result = histseg.objects(cmap, levels=[25], min_area=0)
    doc = histseg.to_geojson(result)
    labels, columns = result
    assert [f["properties"]["id"] for f in doc["features"]] == list(columns["id"])
    for f, area in zip(doc["features"], columns["area"]):
        assert shapely_geometry.shape(f["geometry"]).area == area
