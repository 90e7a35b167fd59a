"""The record types of the module: named tuples of plain Python values.

They are defined in Python, so that they pickle by reference to the `histseg`
package and carry their field types; the extension builds them from these classes.
The records of a Result come from histseg._result_records, which the build writes
from the description of a result; the images' records are defined here.
"""

from typing import Any, List, NamedTuple, Optional, Tuple

import numpy as np

from . import _result_records
from ._result_records import (Fit, FitTable, FlatRun, Histogram, LevelClass, LimitTest, Marks,
                              ReadSummary, ScanWindow, ScreenedInterval, Widening)


class TextImage(NamedTuple):
    """A text image as read_text reads it: the image (int32, 170 x 170), the reader's
    warnings and its ReadSummary."""

    image: np.ndarray
    warnings: List[str]
    summary: ReadSummary


class LoadedImage(NamedTuple):
    """An image file as load() takes it: `image` the 170 x 170 uint8 grid, `gray` the
    whole gray image (uint8, height x width), the file's format, size, bands and bits
    per sample (None when the format has none), the fit and the region (left, top,
    width, height) of the image the analysis reads.

    `histogram` says what analyse() takes of it: "grid" the grid; "image" the
    histogram of every pixel of the region inside the mask, `counts` (256 uint64, at
    the image's own size; their sum is `pixels_counted`), as histseg-batch does by
    default (a 170 x 170 region without a mask is the grid itself, analysed as such).
    `window` is the window 16-bit samples went through, (kind, lo, hi) with kind
    "auto", "fixed" or "high-byte" (None for 8-bit samples); `mask` the mask as a bool
    array of the image's shape, True inside (None without one); `limits` the limits
    its results follow, "analysis" or "refined"; `channel` what of a colour image its
    gray was made of (load's channel; None for a gray image). A LoadedImage made with
    the first nine fields alone is analysed by its grid."""

    image: np.ndarray
    gray: np.ndarray
    format: str
    width: int
    height: int
    bands: int
    bits: Optional[int]
    fit: str
    region: Tuple[int, int, int, int]
    histogram: str = "grid"
    window: Optional[Tuple[str, int, int]] = None
    mask: Optional[np.ndarray] = None
    counts: Optional[np.ndarray] = None
    pixels_counted: Optional[int] = None
    limits: str = "analysis"
    channel: Optional[str] = None

    def __repr__(self) -> str:
        # The arrays are named by their shape only: a LoadedImage holds whole images.
        mask = "None" if self.mask is None else f"<{self.mask.shape[0]} x {self.mask.shape[1]}>"
        return (f"LoadedImage({self.format}, {self.width} x {self.height}, bands={self.bands}, "
                f"bits={self.bits}, fit={self.fit!r}, region={self.region}, "
                f"histogram={self.histogram!r}, window={self.window}, mask={mask}, "
                f"pixels_counted={self.pixels_counted}, limits={self.limits!r}, "
                f"channel={self.channel!r})")

    def class_pixels(self, result: Any) -> List[int]:
        """The pixels of the image in each class of `result` (of the analysis of this
        image): for the whole image's histogram those of its region inside the mask at
        its own size, as histseg-batch's source.class_pixels; for the grid the grid's."""
        if self.counts is None:
            return [c.pixels for c in result.classes]
        counts = np.asarray(self.counts, dtype=np.uint64)
        return [int(counts[c.first_gray:c.last_gray + 1].sum()) for c in result.classes]


RECORD_TYPES = _result_records.RECORD_TYPES + (TextImage, LoadedImage)

# Shown and pickled as what they are to users: members of the package.
for _type in RECORD_TYPES:
    _type.__module__ = "histseg"
del _type
