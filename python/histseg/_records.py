"""The record types of the module: named tuples of plain Python values.

They are defined here, in Python, so that they pickle by reference to the `histseg`
package and carry their field types; the extension builds them from these classes.
"""

from typing import Any, List, NamedTuple, Optional, Tuple

import numpy as np


class ScanWindow(NamedTuple):
    """One of the 14 scan windows of the quasi-constant detection (levels first..last,
    both included): the highest and lowest smoothed count in it, their spread per
    level and whether that made the window flat."""

    index: int  # type: ignore[assignment]  # the field shadows tuple.index
    first: int
    last: int
    vmax: int
    vmin: int
    ratio: float
    flat: bool


class FlatRun(NamedTuple):
    """A run of flat scan windows and its limits."""

    windows: int
    lower: int
    upper: int


class ScreenedInterval(NamedTuple):
    """One sub-interval of the screening by means; marked when its centre mean stood
    above both edge means."""

    lower: int
    upper: int
    mean_left: float
    mean_right: float
    mean_centre: float
    marked: bool


class Fit(NamedTuple):
    """One interval of the Gaussian width fit. The peak and width fields are None for
    an interval that is not peaked; table_entry is None when the fit tables were
    full."""

    lower: int
    upper: int
    center: int
    center_count: int
    lower_count: int
    upper_count: int
    uniform_error: int
    uniform_width: int
    peaked: bool
    peak_level: Optional[int]
    peak_count: Optional[int]
    width_left: Optional[int]
    error_left: Optional[float]
    width_right: Optional[int]
    error_right: Optional[float]
    width: Optional[int]
    error: Optional[float]
    table_entry: Optional[int]


class LimitTest(NamedTuple):
    """One level tested by the widening: its distance from the midpoint (e_q), the
    residual of the bell there (e_q1) and whether the limit moved onto it."""

    level: int
    distance: float
    residual: float
    taken: bool


class Widening(NamedTuple):
    """One pair of Gauss marks moved outwards; left and right are the levels tested
    on each side, outwards."""

    table_entry: int
    lower_before: int
    upper_before: int
    width: int
    peak_level: int
    peak_count: int
    left: List[LimitTest]
    right: List[LimitTest]
    lower_after: int
    upper_after: int
    error: float


class LevelClass(NamedTuple):
    """One class of the levelling: grays first_gray..last_gray (both included) become
    `level`; `pixels` of the analysed image fall in it."""

    first_gray: int
    last_gray: int
    level: int
    pixels: int


class ReadSummary(NamedTuple):
    """What the reader met: values stored, values past the last pixel, stored values
    outside 0..255, words that are not numbers, and whether reading stopped at its
    bound."""

    stored: int
    surplus: int
    out_of_range: int
    malformed: int
    bounded: bool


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
    array of the image's shape, True inside (None without one). A LoadedImage made
    with the first nine fields alone is analysed by its grid."""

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

    def class_pixels(self, result: Any) -> List[int]:
        """The pixels of the image in each class of `result` (of the analysis of this
        image): for the whole image's histogram those of its region inside the mask at
        its own size, as histseg-batch's source.class_pixels; for the grid the grid's."""
        if self.counts is None:
            return [c.pixels for c in result.classes]
        counts = np.asarray(self.counts, dtype=np.uint64)
        return [int(counts[c.first_gray:c.last_gray + 1].sum()) for c in result.classes]


RECORD_TYPES = (ScanWindow, FlatRun, ScreenedInterval, Fit, LimitTest, Widening, LevelClass,
                ReadSummary, TextImage, LoadedImage)

# Shown and pickled as what they are to users: members of the package.
for _type in RECORD_TYPES:
    _type.__module__ = "histseg"
del _type
