#!/usr/bin/python3
"""Draws a blood smear tinted as by a Romanowsky stain, with the truth of every pixel,
runs histseg-batch on it under several channels and says how each channel's classes
match the truth.

    tools/draw_smear.py BUILD_DIR OUT_DIR

Writes OUT_DIR/smear.png (the picture), OUT_DIR/truth.png (0 background, 1 red cell,
2 white-cell cytoplasm, 3 nucleus) and, per channel, OUT_DIR/<channel>/ (the batch's
folder) and OUT_DIR/<channel>.png (the class map beside the picture); prints a table."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import skimage.io
from skimage.draw import disk, ellipse

COLOURS = {  # mean RGB of each part, as the stain tints it
    0: (238, 222, 226),  # background: pinkish white
    1: (214, 128, 140),  # red cells: pink-red
    2: (206, 186, 216),  # white-cell cytoplasm: pale lilac
    3: (112, 52, 138),   # nuclei: purple
}
NAMES = ["background", "red cells", "cytoplasm", "nuclei"]


def draw(seed=7, size=768):
    rng = np.random.default_rng(seed)
    truth = np.zeros((size, size), np.uint8)
    for _ in range(150):  # red cells, overlapping as in a smear
        r, c = rng.integers(0, size, 2)
        rr, cc = disk((r, c), rng.uniform(14, 20), shape=truth.shape)
        truth[rr, cc] = 1
    for _ in range(9):  # white cells: cytoplasm, then a lobed nucleus
        r, c = rng.integers(40, size - 40, 2)
        rr, cc = disk((r, c), rng.uniform(28, 36), shape=truth.shape)
        truth[rr, cc] = 2
        for _ in range(3):
            dr, dc = rng.uniform(-10, 10, 2)
            rr, cc = ellipse(r + dr, c + dc, rng.uniform(8, 12), rng.uniform(6, 10),
                             shape=truth.shape, rotation=rng.uniform(0, np.pi))
            truth[rr, cc] = 3
    rgb = np.zeros((size, size, 3), float)
    for k, colour in COLOURS.items():
        rgb[truth == k] = colour
    # the centre of a red cell is paler, and every pixel has noise
    rgb += rng.normal(0, 5, rgb.shape)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8), truth


def score(levels, truth):
    """Per part, the share of its pixels in the class most of them are in, and whether
    that class holds that part alone (97 % of its pixels); the pixel accuracy of
    every class taken as its most common part."""
    out = []
    correct = 0
    for lv in np.unique(levels):
        correct += np.bincount(truth[levels == lv], minlength=4).max()
    for k in range(4):
        mine = levels[truth == k]
        best = np.bincount(mine).argmax()
        share = (mine == best).mean()
        purity = (truth[levels == best] == k).mean()
        out.append((share, purity))
    return out, correct / truth.size


def main():
    build, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    rgb, truth = draw()
    skimage.io.imsave(out / "smear.png", rgb, check_contrast=False)
    skimage.io.imsave(out / "truth.png", truth * 80, check_contrast=False)
    print("| channel | classes | " + " | ".join(f"{n}: share, purity" for n in NAMES) +
          " | pixel accuracy |")
    print("|---" * 7 + "|")
    for channel in ["luma", "green", "red", "giemsa-blue", "giemsa-eosin", "hematoxylin"]:
        subprocess.run([str(build / "histseg-batch"), "-q", "--force", "--channel", channel,
                        "-o", str(out / channel), str(out / "smear.png")], check=True)
        levels = skimage.io.imread(out / channel / "smear" / "levelled.png")
        parts, accuracy = score(levels, truth)
        shown = np.zeros_like(levels, np.uint8)  # the classes spread over the grays
        for i, lv in enumerate(np.unique(levels)):
            shown[levels == lv] = round(255 * i / max(len(np.unique(levels)) - 1, 1))
        picture = np.hstack([rgb, np.repeat(shown[:, :, None], 3, axis=2)])
        skimage.io.imsave(out / f"{channel}.png", picture[::2, ::2], check_contrast=False)
        cells = " | ".join(f"{s:.3f}, {p:.3f}" for s, p in parts)
        print(f"| {channel} | {len(np.unique(levels[levels > 0]))} | {cells} | {accuracy:.4f} |")


if __name__ == "__main__":
    main()
