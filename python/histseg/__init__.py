"""Segmentation of a 170 x 170 gray image by its histogram.

The analysis of the histseg library on numpy arrays, without files, trace or pauses:
every figure is the one the histseg program prints for the same values. See
docs/python.md of the source tree for the whole description.

    >>> import histseg
    >>> result = histseg.analyse(image)          # a 170 x 170 uint8 array
    >>> result.classes[0]
    LevelClass(first_gray=1, last_gray=59, level=25, pixels=...)

Functions: analyse, analyse_many, analyse_iter, apply_levels, read_text, analyse_text,
load (when built with the batch tool's image loading), and for tables records,
class_records, to_frame and classes_frame.
"""

import numbers
import os
from typing import Any, Iterable, List, Literal, Optional, Tuple, Union

import numpy as np

from ._records import LoadedImage, TextImage
from . import _result_records
from . import _core
from ._core import COLS, LEVELS, ROWS, ReadWarning, Result, ResultIterator, __version__
from ._tables import class_records, classes_frame, records, to_frame

__all__ = [
    "analyse", "analyse_many", "analyse_iter", "apply_levels", "read_text", "analyse_text",
    "analyse_image", "analyse_histogram",
    "records", "class_records", "to_frame", "classes_frame",
    "Result", "ResultIterator", "ReadWarning", "TextImage", "LoadedImage",
    "ROWS", "COLS", "LEVELS", "MAX_THREADS", "__version__",
]

# The records of a Result (ScanWindow, Fit, LevelClass, Histogram, ...): one class per
# record and group of the description of a result, as the build wrote them.
for _type in _result_records.RECORD_TYPES:
    globals()[_type.__name__] = _type
    __all__.append(_type.__name__)
del _type

#: The most threads analyse_many and analyse_iter take.
MAX_THREADS = 1024

ImageArg = Union[np.ndarray, LoadedImage]
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A window of 16-bit samples: a kind, "LO:HI", or the pair (lo, hi).
WindowArg = Union[Literal["auto", "full", "high-byte"], str, Tuple[int, int], List[int]]
# The limits the classes and class maps follow: the analysis' own or those refined.
_LimitsArg = Union[Literal["analysis"], Literal["refined"]]


def _refined(limits: Any, function: str) -> bool:
    """Whether `limits` asks for the refined limits ("analysis" or "refined")."""
    if not isinstance(limits, str):
        raise TypeError(f"{function}() argument 'limits' must be 'analysis' or 'refined', "
                        f"not {type(limits).__name__}")
    if limits not in ("analysis", "refined"):
        raise ValueError(f"{function}() argument 'limits' must be 'analysis' or 'refined', "
                         f"not {limits!r}")
    return limits == "refined"


def _result_from_state(state: bytes) -> Result:
    """A Result from the state it pickled to (see Result.__reduce__)."""
    return _core._result_from_state(state)


def _threads(function: str, threads: Any) -> Optional[int]:
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"{function}() argument 'threads' must be an int or None, "
                        f"not {type(threads).__name__}")
    count = int(threads)
    if not 1 <= count <= MAX_THREADS:
        raise ValueError(f"{function}(): threads must be from 1 to {MAX_THREADS}, got {count}")
    return count


def analyse(image: ImageArg) -> Result:
    """Analyses one 170 x 170 gray image and returns its Result.

    `image` is a numpy array of shape (170, 170) and dtype uint8, in any memory layout
    (C or Fortran order, slices, views with any strides are read in place), or int32
    (as read_text returns: values outside 0..255 are left out of the histogram and the
    levelling, counted in result.read.out_of_range); or a LoadedImage, analysed as
    histseg-batch analyses its file: by the histogram of all its pixels (its counts)
    when loaded with histogram="image", else by its grid.
    Masked arrays are refused: the analysis has no mask. TypeError for anything else
    that is not such an array, ValueError for another shape.

    The GIL is released during the analysis: threads analyse in parallel.
    """
    return _core.analyse(image)


def analyse_many(images: Iterable[ImageArg], *, threads: Optional[int] = None) -> List[Result]:
    """analyse() of every image of an iterable (a list, a 3-D stack, a generator), on
    `threads` threads of the library (default: one per CPU this process may use, at
    most one per image), as a list in input order.

    Every result is held until the call returns: about 38 KB each (120 KB for an
    int32 image; reading a result's levelled image adds 29 or 58 KB), so 15 000
    images take about 630 MB. analyse_iter gives the same results with memory that
    does not grow with the input.

    The images are read from the iterable as the threads need them, a few per thread
    ahead; a bad image raises its error (naming its position) and stops the threads.
    Ctrl-C (KeyboardInterrupt) stops the call within a fraction of a second.
    """
    return _core.analyse_many(images, _threads("analyse_many", threads))


def analyse_iter(images: Iterable[ImageArg], *, threads: Optional[int] = None) -> ResultIterator:
    """The results of analyse() of every image of an iterable, in input order, as an
    iterator: threads of the library analyse the images while the caller goes through
    the results.

    At most 8 images per thread are read ahead or waiting to be taken, so memory stays
    the same however long the input (a generator of a million images included). An
    error of the input (a bad image, an exception of the iterable) is raised in its
    turn, after the results before it; KeyboardInterrupt at once. close(), or leaving
    a `with` block, stops the threads before the end. threads=1 analyses in the
    calling thread, without the GIL.
    """
    return _core.analyse_iter(images, _threads("analyse_iter", threads))


def apply_levels(image: Union[np.ndarray, "np.ma.MaskedArray[Any, Any]"], result: Result) -> np.ndarray:
    """The class map of `image` under the class limits of `result`: gray 0 stays 0,
    the first class becomes 25, the next 50, and so on.

    `image` is an array of any shape and layout of dtype uint8, uint16 or int32 (int32
    values outside 0..255 belong to no class and become 0, as the levelling leaves
    them). uint16 samples go through the window of the result (result.window, from
    analyse_image or load of 16-bit samples) first, as histseg-batch's levelled.png
    does; ValueError for a result without one.
    The map has the image's shape, C order, and dtype uint8 when every class level of
    the result is at most 255 (ten classes or fewer), else uint16: the result's
    classes decide, not the pixels. A masked array gives a masked array with the same
    mask.
    """
    if isinstance(image, np.ma.MaskedArray):
        levels = _core.apply_levels(np.ma.getdata(image), result)
        return np.ma.MaskedArray(levels, mask=np.ma.getmaskarray(image).copy())
    return _core.apply_levels(image, result)


_WINDOW_KINDS = {"auto": 0, "high-byte": 2, "full": 3}
_WINDOW_SPELLINGS = "'auto', 'full', 'high-byte', 'LO:HI' or (lo, hi)"


def _window(window: Any, function: str = "histseg.analyse_image") -> "tuple[int, int, int]":
    """The kind, lo and hi of a window as histseg-batch's --window spells it, or a pair."""
    pair: Any = None
    if isinstance(window, str):
        if window in _WINDOW_KINDS:
            return _WINDOW_KINDS[window], 0, 0
        lo_text, colon, hi_text = window.partition(":")
        if not (colon and lo_text.isdigit() and hi_text.isdigit()):
            raise ValueError(f"{function}: window must be {_WINDOW_SPELLINGS}, not {window!r}")
        pair = (int(lo_text), int(hi_text))
    elif isinstance(window, (tuple, list)) and len(window) == 2 and all(
            isinstance(v, numbers.Integral) and not isinstance(v, bool) for v in window):
        pair = (int(window[0]), int(window[1]))
    else:
        raise TypeError(f"{function}: window must be {_WINDOW_SPELLINGS}, not {type(window).__name__}")
    lo, hi = pair
    if not 0 <= lo < hi <= 65535:
        raise ValueError(f"{function}: window {window!r}: need 0 <= lo < hi <= 65535")
    return 1, lo, hi


def analyse_image(image: Union[np.ndarray, "np.ma.MaskedArray[Any, Any]"], mask: Optional[np.ndarray] = None,
                  window: Union[str, "tuple[int, int]", "list[int]"] = "auto", *,
                  limits: _LimitsArg = "analysis") -> Result:
    """The analysis of a gray image of any size from the histogram of all its pixels:
    every pixel counted (inside `mask`, a boolean array of the image's shape, True for
    the pixels to count), the counts scaled to the 28 900 pixels the analysis is made
    for (the floors, then the largest remainders, the lower gray first on a tie) and
    analysed as histseg analyses a histogram. A masked array is taken with its mask
    (its masked pixels left out). `image` is a 2-D uint8 or uint16 array of any shape
    and layout; uint16 samples become gray levels 1..255 through `window`, spelt as
    histseg-batch's --window: "auto" (the samples at 0.01 % and 99.99 % inside the
    mask onto 1..255, those beyond clamp, so that a few hot or dead pixels move
    nothing), "full" (the smallest and largest sample), "LO:HI" or (lo, hi) (a fixed
    window, samples outside clamp) or "high-byte" (v >> 8, at least 1).

    The result's classes hold the scaled counts; result.image and result.levelled are
    None (no 170 x 170 image was analysed), result.window the window used (None for
    uint8), and apply_levels(image, result) gives the class map at the image's own
    size, of uint16 samples through result.window. limits="refined" (histseg-batch's
    --limits refined) makes the classes, level_table and apply_levels follow the
    refined limits (result.refined_limits); the figures stay the analysis'. TypeError
    for another kind of array, ValueError for a mask of another shape or one that
    leaves no pixel in.
    """
    refined = _refined(limits, "analyse_image")
    if isinstance(image, np.ma.MaskedArray):
        if mask is not None:
            raise ValueError("histseg.analyse_image: a masked array brings its own mask; give no mask=")
        mask = ~np.ma.getmaskarray(image)
        image = np.ma.getdata(image)
    if not isinstance(image, np.ndarray):
        raise TypeError(f"histseg.analyse_image: a numpy array is needed, not {type(image).__name__}")
    if image.ndim != 2 or image.dtype.kind != "u" or image.dtype.itemsize not in (1, 2):
        raise TypeError("histseg.analyse_image: a 2-D uint8 or uint16 array is needed, "
                        f"not {image.ndim}-D {image.dtype}")
    data = np.ascontiguousarray(image.astype(image.dtype.newbyteorder("="), copy=False))
    inside = None
    if mask is not None:
        mask = np.asarray(mask)
        if mask.shape != image.shape:
            raise ValueError(f"histseg.analyse_image: the mask is {mask.shape}, the image {image.shape}")
        inside = np.ascontiguousarray(mask != 0, dtype=np.uint8)
    kind, lo, hi = _window(window)
    return _core._analyse_image(data, inside, kind, lo, hi, refined)


def analyse_histogram(counts: Any, *, limits: _LimitsArg = "analysis") -> Result:
    """The analysis of a given histogram: 256 non-negative integer counts, scaled to the
    28 900 pixels the analysis is made for when they do not sum to 28 900 (the floors,
    then the largest remainders, the lower gray first on a tie). TypeError for counts
    that are not integers, ValueError for another number of them, a negative one, or
    counts that sum to 0. limits="refined" as for analyse_image.
    """
    refined = _refined(limits, "analyse_histogram")
    arr = np.asarray(counts)
    if arr.dtype.kind not in "iu":
        raise TypeError(f"histseg.analyse_histogram: integer counts are needed, not {arr.dtype}")
    if arr.shape != (LEVELS,):
        raise ValueError(f"histseg.analyse_histogram: 256 counts are needed, not shape {arr.shape}")
    if arr.dtype.kind == "i" and (arr < 0).any():
        raise ValueError("histseg.analyse_histogram: a count is negative")
    return _core._analyse_histogram(np.ascontiguousarray(arr, dtype=np.uint64), refined)


if hasattr(_core, "_objects"):
    __all__ += ["objects"]

    def objects(class_map: np.ndarray, image: Optional[np.ndarray] = None, *,
                levels: Union[str, Iterable[int]] = "auto", join: bool = False, split: bool = False,
                min_distance: Optional[int] = None, min_area: Optional[int] = None,
                drop_border: bool = False, pixel_size: Optional[float] = None,
                keep_holes: bool = False,
                split_height: Optional[float] = None) -> "tuple[np.ndarray, dict[str, np.ndarray]]":
        """The objects of a class map (a levelled image of any size: uint8, uint16 or
        int32 levels 25, 50, ...; 0 for no class), counted and measured: (labels,
        columns), the labels a uint32 array of the map's shape (0 for no object, the
        object's id elsewhere, ids 1..N in raster order of each object's first pixel)
        and the columns a dict of numpy arrays, one entry per object, ready for
        pandas.DataFrame: id, level, area, perimeter, diameter, circularity,
        centroid_x, centroid_y (x to the right, y down), bbox_x, bbox_y, bbox_width,
        bbox_height, mean_gray and sd_gray (of `image`, uint8 or uint16 of the same
        shape, in its own units; NaN without it), mean_gray8 and sd_gray8 (of its 8-bit
        gray: the image itself, or a uint16 image's high byte), border, and with
        pixel_size (micrometres) area_um2 and diameter_um. levels: "auto", "darker",
        "brighter" (the classes on that side of the background) or the levels to take;
        join, split, keep_holes, split_height, min_distance, min_area (None: from the
        data) and drop_border as histseg-batch's --objects options (docs/objects.md).
        ValueError for bad arguments (an unknown level, a negative size), TypeError for
        other arrays.
        """
        cmap = np.asarray(class_map)
        if cmap.ndim != 2 or cmap.dtype not in (np.uint8, np.uint16, np.int32):
            raise TypeError("histseg.objects: a 2-D uint8, uint16 or int32 class map is needed, "
                            f"not {cmap.ndim}-D {cmap.dtype}")
        cmap = np.ascontiguousarray(cmap.astype(cmap.dtype.newbyteorder("="), copy=False))
        gray = None
        if image is not None:
            gray = np.asarray(image)
            if gray.shape != cmap.shape or gray.dtype not in (np.uint8, np.uint16):
                raise TypeError("histseg.objects: image must be a uint8 or uint16 array of the "
                                "class map's shape")
            gray = np.ascontiguousarray(gray.astype(gray.dtype.newbyteorder("="), copy=False))
        side = levels if isinstance(levels, str) else "auto"
        if side not in ("auto", "darker", "brighter"):
            raise ValueError(f"histseg.objects: levels {levels!r}: give \"auto\", \"darker\", "
                             "\"brighter\" or a list of levels")
        chosen = None if isinstance(levels, str) else [int(v) for v in levels]
        return _core._objects(cmap, gray, chosen, bool(join), bool(split), min_distance,
                              None if min_area is None else int(min_area), bool(drop_border),
                              pixel_size, side, bool(keep_holes),
                              None if split_height is None else float(split_height))


if hasattr(_core, "_geojson"):
    __all__ += ["to_geojson", "export"]

    def _objects_csv(columns: "dict[str, np.ndarray]") -> str:
        # objects.csv as histseg-batch writes it: integers in decimal, reals with four
        # decimals (correctly rounded, no "-0.0000"), NaN empty, flags 0 or 1.
        names = list(columns)
        cells = []
        for name in names:
            values = np.asarray(columns[name])
            if values.dtype.kind == "b":
                cells.append(["1" if v else "0" for v in values])
            elif values.dtype.kind in "iu":
                cells.append([str(int(v)) for v in values])
            else:
                cells.append(["" if v != v else "%.4f" % (float(v) + 0.0) for v in values])
        count = len(cells[0]) if cells else 0
        rows = [",".join(names)] + [",".join(c[i] for c in cells) for i in range(count)]
        return "\n".join(rows) + "\n"

    def _export_inputs(objects_result: Any, image: Optional[np.ndarray], function: str) -> Any:
        try:
            labels, columns = objects_result
        except (TypeError, ValueError):
            raise TypeError(f"{function}: the (labels, columns) of histseg.objects are needed") from None
        labels = np.asarray(labels)
        if labels.ndim != 2 or labels.dtype != np.uint32:
            raise TypeError(f"{function}: labels must be the 2-D uint32 array of histseg.objects")
        labels = np.ascontiguousarray(labels)
        gray = None
        if image is not None:
            gray = np.asarray(image)
            if gray.shape != labels.shape or gray.dtype != np.uint8:
                raise TypeError(f"{function}: image must be a uint8 array of the labels' shape")
            gray = np.ascontiguousarray(gray)
        if "id" not in columns or "level" not in columns:
            raise ValueError(f"{function}: the columns need id and level")
        levels = sorted({int(v) for v in np.asarray(columns["level"])})
        return labels, gray, _objects_csv(columns), levels

    def to_geojson(objects_result: "tuple[np.ndarray, dict[str, np.ndarray]]") -> "dict[str, Any]":
        """The objects of histseg.objects (its (labels, columns)) as the GeoJSON
        FeatureCollection histseg-batch --export geojson writes, parsed: one Feature
        per object, its outline on pixel edges as a Polygon (a MultiPolygon for parts
        touching only at corners), properties objectType "detection", id,
        classification {name, color} and measurements (the columns). See
        docs/objects.md.
        """
        import json
        labels, gray, csv, levels = _export_inputs(objects_result, None, "histseg.to_geojson")
        return json.loads(_core._geojson(labels, gray, csv, levels))

    def export(objects_result: "tuple[np.ndarray, dict[str, np.ndarray]]", folder: PathArg, *,
               image: Optional[np.ndarray] = None,
               formats: Union[str, Iterable[str]] = ("geojson", "imagej", "ome-zarr")) -> List[str]:
        """Writes the objects of histseg.objects (its (labels, columns)) into `folder`
        (an existing directory) as histseg-batch --export does: objects.geojson,
        objects.roi.zip and labels.ome.zarr, or those of `formats` ("geojson",
        "imagej", "ome-zarr"). The NGFF image needs `image`, the uint8 gray image
        of the labels' shape. Returns the files written, relative to `folder`.
        ValueError for an unknown format or an NGFF image without `image`, OSError
        when a file cannot be written.
        """
        labels, gray, csv, levels = _export_inputs(objects_result, image, "histseg.export")
        names = [formats] if isinstance(formats, str) else list(formats)
        target = os.fsdecode(os.fspath(folder))
        if not os.path.isdir(target):
            raise FileNotFoundError(f"histseg.export: {target} is not a directory")
        try:
            return list(_core._export(labels, gray, csv, levels, ",".join(names), target))
        except RuntimeError as e:
            raise OSError(str(e)) from None


def read_text(path: PathArg, *, warn: bool = True) -> TextImage:
    """Reads an image in the text format of blood_cells.txt exactly as histseg reads
    it: TextImage(image, warnings, summary), the image as int32 170 x 170 (values may
    lie outside 0..255), the reader's warnings as strings and its ReadSummary. With
    warn=True each warning is also issued as a histseg.ReadWarning. OSError when the
    file cannot be read.
    """
    return _core.read_text(path, bool(warn), 2)


def analyse_text(path: PathArg, *, warn: bool = True) -> Result:
    """Reads a text image as histseg reads blood_cells.txt and analyses it: the
    result's read summary and messages are the reader's (those histseg prints on
    standard error, without "histseg: "). With warn=True each message is also issued
    as a histseg.ReadWarning. OSError when the file cannot be read.
    """
    return _core.analyse_text(path, bool(warn), 2)


if hasattr(_core, "load"):
    from ._core import ImageError

    __all__ += ["load", "ImageError"]

    def load(path: PathArg, fit: str = "squash", *, histogram: str = "image",
             mask: Union[None, PathArg, np.ndarray] = None,
             window: Union[str, "tuple[int, int]", "list[int]"] = "auto",
             max_pixels: int = 2**31, limits: _LimitsArg = "analysis") -> LoadedImage:
        """Reads a PNG, JPEG, TIFF, WebP or PGM/PPM/PBM file as histseg-batch does:
        alpha dropped, 16-bit samples to gray levels through `window`, colour to gray
        by the Rec. 601 weights (rounded), with fit="crop" the largest centred square.

        histogram="image" (the default, as histseg-batch's): every pixel of the region
        inside `mask` is counted at the image's own size, and analyse(loaded) (and
        analyse_many, analyse_iter) analyses these counts, scaled to the 28 900 pixels
        of the analysis: the result histseg-batch writes for the file. histogram="grid"
        (histseg-batch's --histogram grid): analyse(loaded) analyses `image`, the
        region area-averaged to 170 x 170. `image` is that grid either way (a 170 x 170
        region is taken pixel for pixel, and so analysed under both).

        `mask`: None, the path of a mask file of the image's size (as --mask: pixels
        whose gray is 0 are left out) or a bool array of the image's shape (True for
        the pixels to count); histogram="image" only. `window` for 16-bit samples, as
        analyse_image takes it: "auto", "full", "high-byte", "LO:HI" or (lo, hi); 8-bit
        samples are taken as they are. `limits`: "analysis" or "refined" (histseg-batch's
        --limits), kept in the LoadedImage: analyse(loaded) gives its result those
        limits (see analyse_image).

        Returns LoadedImage(image, gray, format, width, height, bands, bits, fit,
        region, histogram, window, mask, counts, pixels_counted, limits);
        loaded.class_pixels(result) gives the image's own pixels per class, and
        apply_levels(loaded.gray, result) the class map at the file's own size (analysed
        by its counts, the result's image and levelled are None). The
        whole gray image is decoded into memory, by the calling thread without the
        GIL. OSError when the file (or the mask file) cannot be opened,
        histseg.ImageError (a ValueError) when it cannot be taken (also when its
        header declares more than max_pixels pixels, refused before any pixel is
        decoded, a mask file of another size, a mask that leaves no pixel in),
        ValueError for a .txt file (read_text reads those), TypeError and ValueError
        for bad arguments.
        """
        if not isinstance(fit, str):
            raise TypeError(f"load() argument 'fit' must be a str, not {type(fit).__name__}")
        if fit not in ("squash", "crop"):
            raise ValueError(f"load() argument 'fit' must be 'squash' or 'crop', not {fit!r}")
        if not isinstance(histogram, str):
            raise TypeError(f"load() argument 'histogram' must be a str, not {type(histogram).__name__}")
        if histogram not in ("image", "grid"):
            raise ValueError(f"load() argument 'histogram' must be 'image' or 'grid', not {histogram!r}")
        if isinstance(max_pixels, bool) or not isinstance(max_pixels, numbers.Integral):
            raise TypeError(f"load() argument 'max_pixels' must be an int, not {type(max_pixels).__name__}")
        if max_pixels < 1:
            raise ValueError(f"load() argument 'max_pixels' must be at least 1, got {max_pixels}")
        kind, lo, hi = _window(window, "histseg.load")
        refined = _refined(limits, "load")
        inside: Any = None
        if mask is not None:
            if histogram == "grid":
                raise ValueError("load(): a mask needs histogram='image': the grid's cells mix "
                                 "pixels inside and outside it")
            if isinstance(mask, np.ma.MaskedArray):
                raise TypeError("load() argument 'mask' must be a path or a bool array, not a masked array")
            if isinstance(mask, np.ndarray):
                if mask.dtype != np.bool_:
                    raise TypeError(f"load() argument 'mask' must be a bool array, not dtype {mask.dtype}"
                                    " (mask != 0 makes one)")
                if mask.ndim != 2:
                    raise ValueError(f"load() argument 'mask' must be 2-D, not of shape {mask.shape}")
                # A copy of our own: the load reads it without the GIL, and it is kept.
                inside = np.array(mask, dtype=np.bool_, order="C", copy=True)
            elif isinstance(mask, (str, bytes, os.PathLike)):
                inside = mask
            else:
                raise TypeError(f"load() argument 'mask' must be a path or a bool array, not {type(mask).__name__}")
        # No header declares more than 2**64 - 1 pixels.
        loaded = _core.load(path, fit, min(int(max_pixels), 2**64 - 1), histogram, inside,
                            kind, lo, hi)
        return loaded._replace(limits="refined") if refined else loaded
