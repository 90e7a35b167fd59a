#!/usr/bin/env python3
"""The picture of docs/batch.md's refined limits: the smoothed histogram of one
analysis, its fitted bells, the analysis's limits and the refined ones.

    bench/refined/figure.py RESULT_JSON OUT_PNG

RESULT_JSON is a result.json of histseg-batch --limits refined.
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def main():
    doc = json.load(open(sys.argv[1]))
    smoothed = np.array(doc["histogram"]["smoothed"], float)
    x = np.arange(256)
    fig, ax = plt.subplots(figsize=(9, 4.2), dpi=110)
    ax.fill_between(x, smoothed, step="mid", color="#bbbbbb", label="smoothed histogram")
    for f in doc["fits"]:
        if f["peaked"]:
            model = f["peak_count"] * np.exp(-((x - f["peak_level"]) ** 2) / f["width"])
            ax.plot(x, model, color="#1f77b4", lw=1.4)
            ax.plot(x, 2 * model, color="#1f77b4", lw=0.8, ls=":")
    ax.plot([], [], color="#1f77b4", lw=1.4, label="fitted bell (model)")
    ax.plot([], [], color="#1f77b4", lw=0.8, ls=":", label="twice the model")
    own = [m["level"] for m in doc["marks"]["widen"] if 0 < m["level"] < 255]
    refined = doc["source"]["limits_refined"]["limits"]
    for i, g in enumerate(own):
        ax.axvline(g + 0.5, color="#d62728", ls="--", lw=1.2, label="analysis's limits" if i == 0 else None)
    for i, g in enumerate(refined):
        ax.axvline(g + 0.5, color="#2ca02c", lw=1.6, label="refined limits" if i == 0 else None)
    ax.set_yscale("symlog", linthresh=10)
    ax.set_xlim(0, 255)
    ax.set_ylim(0, smoothed.max() * 3)
    ax.set_xlabel("gray level")
    ax.set_ylabel("count (of 28 900), log above 10")
    ax.set_title("analysis " + ";".join(map(str, own)) + "   refined " + ";".join(map(str, refined)))
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
