#!/usr/bin/python3
"""The analysis of a folder of image files on a dask cluster of worker processes,
gathered as a pandas table with the columns of histseg-batch's summary (as
histseg-batch writes it by default: every image by the histogram of all its pixels).

    PYTHONPATH=build/python /usr/bin/python3 python/examples/dask_folder.py FOLDER \\
        [--workers N] [--csv OUT.csv] [--jsonl OUT.jsonl]

The files are those histseg-batch takes from a folder (by extension, hidden ones
left out; .txt text images aside), in the same sorted order. The workers run the
module's own functions: histseg.load reads a file where it is analysed (the images
never travel to the client), histseg.analyse analyses its histogram, and only the
results and each image's own pixels per class come back. A file that cannot be read gets a row with status "error" and the
message, as in the batch's summary. Needs Debian's python3-dask and
python3-distributed (and pandas).
"""

import argparse
import json
import operator
import os
import sys

import histseg

# The extensions histseg-batch takes from a folder, .txt aside.
EXTENSIONS = {".png", ".jpg", ".jpeg", ".jpe", ".tif", ".tiff", ".webp", ".pgm", ".ppm", ".pnm", ".pbm"}
COLUMNS = ["input", "status", "width", "height", "classes", "limits", "message", "levels", "pixels",
           "shares", "widths"]


def image_files(folder):
    """The image files of `folder` (not its subfolders), sorted byte by byte."""
    names = [n for n in os.listdir(folder)
             if not n.startswith(".") and os.path.splitext(n)[1].lower() in EXTENSIONS
             and os.path.isfile(os.path.join(folder, n))]
    return [os.path.join(folder, n) for n in sorted(names, key=os.fsencode)]


def analyse_files(client, paths):
    """The summary table of `paths`, analysed on the workers of `client`."""
    from distributed import wait

    loaded = client.map(histseg.load, paths)
    results = client.map(histseg.analyse, loaded)
    # The summary's pixels are the image's own, not the 28 900 the analysis scales to.
    pixels = client.map(histseg.LoadedImage.class_pixels, loaded, results)
    sizes = client.map(operator.attrgetter("width", "height", "pixels_counted"), loaded)
    wait(results + pixels + sizes)
    rows = []
    for path, result, own, size in zip(paths, results, pixels, sizes):
        if result.status == "error":
            # The load failed (or, with it, the analysis): the error as it was raised.
            rows.append({"input": path, "status": "error", "message": str(result.exception()),
                         "limits": [], "levels": [], "pixels": [], "shares": [], "widths": []})
            continue
        width, height, counted = size.result()
        row = histseg.records([result.result()], names=[path])[0]
        own_pixels = own.result()
        row.update(status="ok", width=width, height=height, pixels=own_pixels,
                   shares=[n / counted for n in own_pixels])
        rows.append(row)
    import pandas

    return pandas.DataFrame(rows, columns=COLUMNS)


def plain(value):
    """A cell as JSON has it: a missing number (NaN in an error row) as null, a count
    that pandas made a float (beside such a row) as an int."""
    if isinstance(value, float):
        return None if value != value else int(value)
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default 2)")
    parser.add_argument("--csv", help="write the table as CSV here")
    parser.add_argument("--jsonl", help="write the table here, one JSON object a line")
    args = parser.parse_args()
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        sys.exit("dask_folder.py needs dask.distributed (Debian: python3-dask python3-distributed)")

    paths = image_files(args.folder)
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None) as cluster, Client(cluster) as client:
        table = analyse_files(client, paths)
    if args.csv:
        table.to_csv(args.csv, index=False)
    if args.jsonl:
        with open(args.jsonl, "w", encoding="utf-8") as f:
            for row in table.to_dict("records"):
                f.write(json.dumps({k: plain(v) for k, v in row.items()}) + "\n")
    if not args.csv and not args.jsonl:
        print(table.to_string())


if __name__ == "__main__":
    main()
