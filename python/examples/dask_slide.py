#!/usr/bin/python3
"""The histogram of a whole slide counted tile by tile on a dask cluster, then
analysed: histseg-batch's analysis of the slide, with the tiles spread over as many
machines as the cluster has.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/dask_slide.py SLIDE.tif \\
        [--level N] [--tile PIXELS] [--workers N]

The slide is a tiled (pyramidal) TIFF of 8-bit gray or RGB(A) samples that tifffile
reads; `--level` picks a level of its pyramid, as histseg-batch's --level. Each task
opens the file where it runs and reads one tile of it through tifffile's zarr view
(so that no pixel travels to the client), makes it gray as histseg-batch does
(alpha dropped, colour by (299 R + 587 G + 114 B + 500) // 1000) and counts its
grays; the client adds the 256 counts of every tile and hands them to
histseg.analyse_histogram. Needs Debian's python3-dask, python3-distributed,
python3-tifffile and python3-zarr.
"""

import argparse

import numpy as np

import histseg


def tile_counts(path, level, top, left, size):
    """The counts of the 256 grays of the tile of `size` pixels a side at (top, left)."""
    import tifffile
    import zarr

    with tifffile.imread(path, aszarr=True, level=level) as store:
        tile = np.asarray(zarr.open(store, mode="r")[top:top + size, left:left + size])
    if tile.dtype != np.uint8:
        raise ValueError(f"{path}: 8-bit samples are counted here, not {tile.dtype}")
    if tile.ndim == 3 and tile.shape[-1] in (3, 4):
        r, g, b = (tile[..., k].astype(np.uint32) for k in range(3))
        tile = ((299 * r + 587 * g + 114 * b + 500) // 1000).astype(np.uint8)
    elif tile.ndim == 3:
        tile = tile[..., 0]  # gray and alpha
    return np.bincount(tile.ravel(), minlength=256).astype(np.uint64)


def slide_size(path, level):
    """(height, width) of the slide's level."""
    import tifffile

    with tifffile.TiffFile(path) as tif:
        levels = tif.series[0].levels
        if level >= len(levels):
            raise ValueError(f"{path}: no level {level}: the file holds levels 0 to {len(levels) - 1}")
        shape = levels[level].shape
    return shape[0], shape[1]


def slide_histogram(client, path, level=0, tile=4096):
    """The 256 counts of the whole slide's level, its tiles counted on `client`'s workers."""
    height, width = slide_size(path, level)
    parts = [client.submit(tile_counts, path, level, top, left, tile, pure=False)
             for top in range(0, height, tile) for left in range(0, width, tile)]
    # Added on the workers as they finish; only the sum comes back.
    return client.submit(sum_counts, parts).result()


def sum_counts(parts):
    return np.sum(parts, axis=0, dtype=np.uint64)


def main():
    from distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("slide")
    parser.add_argument("--level", type=int, default=0)
    parser.add_argument("--tile", type=int, default=4096)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        counts = slide_histogram(client, args.slide, args.level, args.tile)
    result = histseg.analyse_histogram(counts)
    print(f"{int(counts.sum())} pixels; limits {list(result.limits)}")
    for c in result.classes:
        own = int(counts[c.first_gray:c.last_gray + 1].sum())
        print(f"  level {c.level}: grays {c.first_gray}..{c.last_gray}, {own} pixels")


if __name__ == "__main__":
    main()
