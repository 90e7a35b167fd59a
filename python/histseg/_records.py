"""The record types of the module: named tuples of plain Python values.

They are defined in Python, so that they pickle by reference to the `histseg`
package and carry their field types; the extension builds them from these classes.
The records of a Result come from histseg._result_records, which the build writes
from the description of a result; the images' records are defined here.
"""

from typing import List, NamedTuple, Optional, Tuple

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
    """An image file as load() takes it: `image` the 170 x 170 uint8 grid the analysis
    reads, `gray` the whole gray image (uint8, height x width), the file's format,
    size, bands and bits per sample (None when the format has none), the fit and the
    region (left, top, width, height) the grid was averaged from."""

    image: np.ndarray
    gray: np.ndarray
    format: str
    width: int
    height: int
    bands: int
    bits: Optional[int]
    fit: str
    region: Tuple[int, int, int, int]


RECORD_TYPES = _result_records.RECORD_TYPES + (TextImage, LoadedImage)

# Shown and pickled as what they are to users: members of the package.
for _type in RECORD_TYPES:
    _type.__module__ = "histseg"
del _type
