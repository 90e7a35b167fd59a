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
from typing import Any, Dict, Iterable, List, Literal, Optional, Tuple, Union

import numpy as np

from ._records import LoadedImage, TextImage
from . import _result_records
from . import _core
from ._core import COLS, LEVELS, ROWS, ReadWarning, Result, ResultIterator, __version__
from ._tables import class_records, classes_frame, records, to_frame
from . import _notebook

# The notebook's views of a result, in Python (matplotlib is imported by plot alone).
Result._repr_html_ = _notebook.repr_html
Result.plot = _notebook.plot
Result.plot.__doc__ = _notebook.plot.__doc__
Result.bells = property(_notebook.bells, doc=_notebook.bells.__doc__)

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

_ImageArg = Union[np.ndarray, LoadedImage]
_PathArg = Union[str, bytes, os.PathLike]
# A window of 16-bit samples: a kind, "LO:HI", or the pair (lo, hi).
# (The "LO:HI" spelling is taken too; typed code gives the pair, so that a type
# checker catches a misspelt kind.)
_WindowArg = Union[Literal["auto"], Literal["full"], Literal["high-byte"], Tuple[int, int],
                   List[int]]
_FitArg = Union[Literal["squash"], Literal["crop"]]
_HistogramArg = Union[Literal["image"], Literal["grid"]]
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


def analyse(image: _ImageArg) -> Result:
    """Analyses one 170 x 170 gray image and returns its Result.

    `image` is a numpy array of shape (170, 170) and dtype uint8, in any memory layout
    (C or Fortran order, slices, views with any strides are read in place), or int32
    (as read_text returns: values outside 0..255 are left out of the histogram and the
    levelling, counted in result.read.out_of_range); or a LoadedImage, analysed as
    histseg-batch analyses its file: by the histogram of all its pixels (its counts)
    when loaded with histogram="image", else by its grid.
    Masked arrays are refused: the analysis has no mask. TypeError for anything else
    that is not such an array, ValueError for another shape.

    Any other 2-D array (another size, uint16, float, other integers) is analysed as
    analyse_image(image) analyses it, from the histogram of all its pixels; a 170 x
    170 array of another integer dtype is taken as int32 (values outside 0..255 left
    out), and what numpy.asarray takes as its array.

    The GIL is released during the analysis: threads analyse in parallel.
    """
    if not isinstance(image, (np.ndarray, LoadedImage)) and image is not None \
            and not isinstance(image, (str, bytes)):
        try:
            image = np.asarray(image)
        except (TypeError, ValueError):
            pass
    if isinstance(image, np.ndarray) and not isinstance(image, np.ma.MaskedArray) \
            and image.shape == (ROWS, COLS) and image.dtype.kind in "iu" \
            and image.dtype.isnative and image.dtype not in (np.uint8, np.uint16, np.int32):
        image = np.where((image >= 0) & (image <= 255), image, -1).astype(np.int32)
    return _core.analyse(image)


def analyse_many(images: Iterable[_ImageArg], *, threads: Optional[int] = None) -> List[Result]:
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


def analyse_iter(images: Iterable[_ImageArg], *, threads: Optional[int] = None) -> ResultIterator:
    """The results of analyse() of every image of an iterable, in input order, as an
    iterator: threads of the library analyse the images while the caller goes through
    the results.

    At most 64 images per thread are read ahead or waiting to be taken (8 when they
    are 170 x 170 grids, which are copied), so memory stays the same however long the
    input (a generator of a million images included). An
    error of the input (a bad image, an exception of the iterable) is raised in its
    turn, after the results before it; KeyboardInterrupt at once. close(), or leaving
    a `with` block, stops the threads before the end. threads=1 analyses in the
    calling thread, without the GIL.
    """
    return _core.analyse_iter(images, _threads("analyse_iter", threads))


def _level_input(image: Any) -> Any:
    """An image for the levelling by the rule of every entry: uint8, uint16 and int32
    as they are, floats in [0, 1] as their 16-bit samples, other integers as int32
    (values outside 0..255 in no class)."""
    if not isinstance(image, np.ndarray) or isinstance(image, np.ma.MaskedArray):
        return image
    kind = image.dtype.kind
    if kind == "b":
        raise TypeError("histseg.apply_levels: a bool array is a mask, not an image")
    if kind == "f":
        if np.isnan(image).any():
            raise ValueError("histseg.apply_levels: the image holds NaN")
        if image.size and (image.min() < 0 or image.max() > 1):
            raise ValueError("histseg.apply_levels: a float image is taken with values in [0, 1]")
        return np.floor(image * 65535.0 + 0.5).astype(np.uint16)
    if kind in "iu" and image.dtype not in (np.uint8, np.uint16, np.int32):
        return np.where((image >= 0) & (image <= 255), image, -1).astype(np.int32)
    return image


def apply_levels(image: np.ndarray, result: Result, *, labels: bool = False) -> np.ndarray:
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
    mask. Float images in [0, 1] are levelled as the 16-bit samples they were counted
    as, other integer dtypes as int32.

    labels=True gives the class index 0..n-1 instead (uint8), as skimage's label
    images: numpy.digitize(gray, result.thresholds) for gray levels; gray 0 (and int32
    values outside 0..255), in no class, get 0 with the first class.
    """
    if isinstance(image, np.ma.MaskedArray):
        levels = _core.apply_levels(_level_input(np.ma.getdata(image)), result, bool(labels))
        return np.ma.MaskedArray(levels, mask=np.ma.getmaskarray(image).copy())
    return _core.apply_levels(_level_input(image), result, bool(labels))


_WINDOW_KINDS = {"auto": 0, "high-byte": 2, "full": 3}
_WINDOW_SPELLINGS = "'auto', 'full', 'high-byte', 'LO:HI' or (lo, hi)"


def _window(window: Any, function: str = "histseg.analyse_image") -> Tuple[int, int, int]:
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


_WEIGHTS_601 = (299, 587, 114)


def _gray_of_colour(image: np.ndarray, function: str) -> np.ndarray:
    """The gray of an RGB or RGBA uint8 image (channels last) as histseg-batch makes
    it: (299 R + 587 G + 114 B + 500) // 1000, alpha ignored."""
    if image.shape[-1] not in (3, 4):
        raise ValueError(f"{function}: channel_axis=-1 needs 3 (RGB) or 4 (RGBA) channels, "
                         f"not {image.shape[-1]}")
    if image.dtype != np.uint8:
        raise TypeError(f"{function}: a colour image is taken as uint8 channels, not {image.dtype}; "
                        "skimage.color.rgb2gray (then analyse the gray image) takes others")
    r, g, b = (image[..., k].astype(np.uint32) for k in range(3))
    w_r, w_g, w_b = _WEIGHTS_601
    return ((w_r * r + w_g * g + w_b * b + 500) // 1000).astype(np.uint8)


def _is_dask(image: Any) -> bool:
    return type(image).__module__.startswith("dask.") and hasattr(image, "to_delayed")


def _image_array(image: Any, function: str, channel_axis: Optional[int]) -> np.ndarray:
    """What the whole-image analysis reads of `image`: a 2-D array of a counted dtype."""
    if not isinstance(image, np.ndarray):
        try:
            image = np.asarray(image)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{function}: an image is an array (or what numpy.asarray takes), "
                            f"not {type(image).__name__}") from error
    if image.dtype == np.bool_:
        raise TypeError(f"{function}: a bool array is a mask, not an image; pass it as mask= "
                        "with the image, or image.astype(numpy.uint8) * 255 to analyse it")
    if image.dtype.kind not in "uif":
        raise TypeError(f"{function}: an image of numbers is needed, not dtype {image.dtype}")
    if channel_axis is not None:
        if channel_axis != -1 and channel_axis != image.ndim - 1:
            raise ValueError(f"{function}: channel_axis must be -1 (channels last), "
                             f"not {channel_axis}")
        if image.ndim != 3:
            raise ValueError(f"{function}: channel_axis=-1 needs a 3-D array, "
                             f"not shape {image.shape}")
        image = _gray_of_colour(image, function)
    elif image.ndim == 3 and image.shape[-1] in (3, 4):
        raise ValueError(f"{function}: a 3-D array of shape {image.shape} looks like colour: "
                         "give channel_axis=-1 for its gray (Rec. 601, as histseg-batch)")
    if image.ndim != 2:
        raise ValueError(f"{function}: a 2-D image is needed, not shape {image.shape}")
    if not image.dtype.isnative:
        image = image.astype(image.dtype.newbyteorder("="))
    return image


def _mask_array(mask: Any, shape: Tuple[int, ...], function: str) -> np.ndarray:
    mask = np.asarray(mask)
    if mask.shape != shape:
        raise ValueError(f"{function}: the mask is {mask.shape}, the image {shape}")
    # mask != 0 keeps the mask's memory order, read in place with the image's.
    return (mask != 0).view(np.uint8)


def _analyse_dask(image: Any, mask: Any, window: Tuple[int, int, int], refined: bool,
                  function: str) -> Result:
    """The counts of every chunk, each chunk loaded alone, added and analysed."""
    import dask

    if image.ndim != 2:
        raise ValueError(f"{function}: a 2-D image is needed, not shape {image.shape}")
    if image.dtype == np.bool_ or image.dtype.kind not in "uif":
        _image_array(np.zeros((1, 1), image.dtype), function, None)  # its error
    blocks = image.to_delayed().ravel()
    if mask is not None:
        if tuple(mask.shape) != tuple(image.shape):
            raise ValueError(f"{function}: the mask is {mask.shape}, the image {image.shape}")
        import dask.array as da

        masks = da.asarray(mask).rechunk(image.chunks).to_delayed().ravel()
        parts = [dask.delayed(_count_chunk)(b, m, function) for b, m in zip(blocks, masks)]
    else:
        parts = [dask.delayed(_count_chunk)(b, None, function) for b in blocks]
    counted = dask.compute(*parts)
    samples = counted[0][0]
    total = np.sum([c for _, c, _ in counted], axis=0, dtype=np.uint64)
    left_out = sum(int(n) for _, _, n in counted)
    kind, lo, hi = window
    return _core._analyse_parts(total, samples, left_out, kind, lo, hi, refined)


def _count_chunk(block: Any, mask: Any, function: str) -> Any:
    data = _image_array(block, function, None)
    inside = None if mask is None else _mask_array(mask, data.shape, function)
    return _core._count_part(data, inside)


def _channel_name(channel: Any, function: str) -> str:
    if not isinstance(channel, str):
        raise TypeError(f"{function}: a channel is a str, not {type(channel).__name__}")
    return channel


def _colour_pixels(rgb: Any, function: str) -> np.ndarray:
    """A (height, width, 3 or 4) uint8 or uint16 array, C-contiguous, native order."""
    rgb = np.asarray(rgb)
    if rgb.ndim != 3 or rgb.shape[-1] not in (3, 4):
        raise ValueError(f"{function}: a colour image is (height, width, 3 or 4), "
                         f"not shape {rgb.shape}")
    if rgb.dtype not in (np.uint8, np.uint16):
        raise TypeError(f"{function}: a colour image is taken as uint8 or uint16 channels, "
                        f"not {rgb.dtype}")
    if rgb.shape[0] == 0 or rgb.shape[1] == 0:
        raise ValueError(f"{function}: an empty image has no gray")
    return np.ascontiguousarray(rgb, dtype=rgb.dtype.newbyteorder("="))


def to_gray(rgb: Any, channel: str = "luma", window: _WindowArg = "auto") -> np.ndarray:
    """The gray histseg-batch analyses of a colour image (height, width, 3 or 4; uint8
    or uint16, channels last; alpha ignored) under `channel` (its --channel): "luma"
    (Rec. 601), "red", "green", "blue", a stain's density by colour deconvolution
    ("hematoxylin", "eosin", "dab", "giemsa-blue", "giemsa-eosin") or
    "od:R,G,B[;R,G,B[;R,G,B]]" (stain vectors of your own, the first's density). A
    stain's density becomes the 16-bit sample 65535 - round(10000 D), more stain
    darker, taken through `window` as 16-bit samples are (see analyse_image): the
    uint8 array is byte for byte the gray of a file of these pixels. ValueError for a
    name that is no channel or a shape that is no colour image, TypeError for dtypes.
    """
    function = "histseg.to_gray"
    name = _channel_name(channel, function)
    kind, lo, hi = _window(window, function)
    return _core._to_gray(_colour_pixels(rgb, function), name, kind, lo, hi)


def analyse_image(image: Any, mask: Optional[Any] = None, window: _WindowArg = "auto", *,
                  limits: _LimitsArg = "analysis", channel_axis: Optional[int] = None,
                  channel: Optional[str] = None) -> Result:
    """The analysis of a gray image of any size from the histogram of all its pixels:
    every pixel counted (inside `mask`, a boolean array of the image's shape, True for
    the pixels to count), the counts scaled to the 28 900 pixels the analysis is made
    for (the floors, then the largest remainders, the lower gray first on a tie) and
    analysed as histseg analyses a histogram. A masked array is taken with its mask
    (its masked pixels left out).

    `image` is a 2-D array of any shape and memory layout (read in place, Fortran
    order and strided views included), or anything numpy.asarray takes; a dask array
    is counted chunk by chunk, never loaded whole. Its dtype decides how its values
    are counted, as for every entry of the package:
    uint8: gray levels; uint16: samples, through `window`; float32/float64: values in
    [0, 1] (skimage.img_as_float's), counted as the 16-bit samples round(x * 65535)
    and windowed as those (NaN and values outside [0, 1] raise ValueError); any other
    integer dtype: gray levels, values outside 0..255 left out (said in
    result.messages). bool arrays are refused (a mask is not an image).
    channel_axis=-1 takes an RGB or RGBA uint8 image (channels last) by its gray,
    (299 R + 587 G + 114 B + 500) // 1000, as histseg-batch does. `channel` (as
    to_gray and histseg-batch's --channel take it) takes a colour image (uint8 or
    uint16, channels last) by that channel: a band as its samples, a stain's density
    as 16-bit samples through `window`; "luma" is channel_axis=-1.

    `window`, spelt as histseg-batch's --window: "auto" (the samples at 0.01 % and
    99.99 % inside the mask onto 1..255, those beyond clamp, so that a few hot or dead
    pixels move nothing), "full" (the smallest and largest sample), "LO:HI" or (lo,
    hi) (a fixed window, samples outside clamp) or "high-byte" (v >> 8, at least 1).
    limits="refined" (histseg-batch's --limits refined) makes the classes, level_table
    and apply_levels follow the refined limits (result.refined_limits); the figures
    stay the analysis'.

    The result's classes hold the scaled counts; result.image and result.levelled are
    None (no 170 x 170 image was analysed), result.window the window used (None for
    gray levels), and apply_levels(image, result) gives the class map at the image's
    own size. TypeError for types (bool, complex, objects), ValueError for shapes and
    values (a mask of another shape or one that leaves no pixel in, NaN).
    """
    function = "histseg.analyse_image"
    refined = _refined(limits, "analyse_image")
    kind, lo, hi = _window(window)
    if channel is not None and _channel_name(channel, function) == "luma":
        channel, channel_axis = None, -1
    if channel is not None:
        if channel_axis not in (None, -1):
            raise ValueError(f"{function}: a channel takes channels last (channel_axis=-1)")
        if isinstance(image, np.ma.MaskedArray):
            if mask is not None:
                raise ValueError(f"{function}: a masked array brings its own mask; give no mask=")
            mask = ~np.ma.getmaskarray(image)
            if mask.ndim == 3:
                mask = mask.all(axis=-1)
            image = np.ma.getdata(image)
        samples = _core._channel_samples(_colour_pixels(image, function), channel)
        inside = None if mask is None else _mask_array(mask, samples.shape, function)
        return _core._analyse_whole(samples, inside, kind, lo, hi, refined)
    if isinstance(image, np.ma.MaskedArray):
        if mask is not None:
            raise ValueError(f"{function}: a masked array brings its own mask; give no mask=")
        mask = ~np.ma.getmaskarray(image)
        image = np.ma.getdata(image)
    if _is_dask(image) and channel_axis is None:
        return _analyse_dask(image, mask, (kind, lo, hi), refined, function)
    data = _image_array(image, function, channel_axis)
    inside = None if mask is None else _mask_array(mask, data.shape, function)
    return _core._analyse_whole(data, inside, kind, lo, hi, refined)


def analyse_histogram(counts: Any, *, limits: _LimitsArg = "analysis") -> Result:
    """The analysis of a given histogram: 256 non-negative integer counts, scaled to the
    28 900 pixels the analysis is made for when they do not sum to 28 900 (the floors,
    then the largest remainders, the lower gray first on a tie). TypeError for counts
    that are not integers, ValueError for another number of them, a negative one, or
    counts that sum to 0. limits="refined" as for analyse_image.
    """
    refined = _refined(limits, "analyse_histogram")
    if isinstance(counts, tuple) and len(counts) == 2 and np.ndim(counts[1]) == 1 \
            and np.size(counts[1]) == np.size(counts[0]) + 1:
        raise TypeError("histseg.analyse_histogram: this is the (counts, bin_edges) pair of "
                        "numpy.histogram; pass its counts (of 256 bins, one per gray)")
    if counts is None or isinstance(counts, (str, bytes, dict)):
        raise TypeError("histseg.analyse_histogram: 256 integer counts are needed, "
                        f"not {type(counts).__name__}")
    try:
        arr = np.asarray(counts)
    except ValueError as error:
        raise ValueError("histseg.analyse_histogram: 256 integer counts are needed, "
                         "not a ragged sequence") from error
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
                levels: Union[Literal["auto", "darker", "brighter"], Iterable[int]] = "auto",
                join: bool = False, split: bool = False,
                min_distance: Optional[int] = None, min_area: Optional[int] = None,
                drop_border: bool = False, pixel_size: Optional[float] = None,
                keep_holes: bool = False,
                split_height: Optional[float] = None) -> Tuple[np.ndarray, Dict[str, np.ndarray]]:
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
            if gray.dtype not in (np.uint8, np.uint16):
                raise TypeError(f"histseg.objects: image must be a uint8 or uint16 array, not "
                                f"{gray.dtype}")
            if gray.shape != cmap.shape:
                raise ValueError(f"histseg.objects: image is {gray.shape}, the class map "
                                 f"{cmap.shape}")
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

    def _objects_csv(columns: Dict[str, np.ndarray]) -> str:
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

    def to_geojson(objects_result: Tuple[np.ndarray, Dict[str, np.ndarray]]) -> Dict[str, Any]:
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

    def export(objects_result: Tuple[np.ndarray, Dict[str, np.ndarray]], folder: _PathArg, *,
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


def read_text(path: _PathArg, *, warn: bool = True) -> TextImage:
    """Reads an image in the text format of blood_cells.txt exactly as histseg reads
    it: TextImage(image, warnings, summary), the image as int32 170 x 170 (values may
    lie outside 0..255), the reader's warnings as strings and its ReadSummary. With
    warn=True each warning is also issued as a histseg.ReadWarning. OSError when the
    file cannot be read.
    """
    return _core.read_text(path, bool(warn), 2)


def analyse_text(path: _PathArg, *, warn: bool = True) -> Result:
    """Reads a text image as histseg reads blood_cells.txt and analyses it: the
    result's read summary and messages are the reader's (those histseg prints on
    standard error, without "histseg: "). With warn=True each message is also issued
    as a histseg.ReadWarning. OSError when the file cannot be read.
    """
    return _core.analyse_text(path, bool(warn), 2)


if hasattr(_core, "load"):
    from ._core import ImageError

    __all__ += ["load", "ImageError", "to_gray"]

    def load(path: _PathArg, fit: _FitArg = "squash", *, histogram: _HistogramArg = "image",
             mask: Union[None, _PathArg, np.ndarray] = None,
             window: _WindowArg = "auto",
             max_pixels: int = 2**31, limits: _LimitsArg = "analysis",
             channel: str = "luma", level: int = 0) -> LoadedImage:
        """Reads a PNG, JPEG, TIFF, WebP or PGM/PPM/PBM file, or a whole slide (.svs, .ndpi,
        .mrxs, .scn, .vms, .vmu, .bif, .svslide, through OpenSlide), as histseg-batch does:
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
        samples are taken as they are. `channel`: what of a colour image becomes its
        gray, as to_gray and histseg-batch's --channel take it (a stain's density goes
        through `window` whatever the file's bits; a gray file refuses anything but
        "luma", histseg.ImageError). `limits`: "analysis" or "refined" (histseg-batch's
        --limits), kept in the LoadedImage: analyse(loaded) gives its result those
        limits (see analyse_image). `level` (histseg-batch's --level): the pyramid level
        of a tiled TIFF or a slide, 0 the full resolution; a level the file lacks raises
        histseg.ImageError. A slide too large to hold is analysed tile by tile
        (docs/slides.md).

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
        if isinstance(level, bool) or not isinstance(level, numbers.Integral):
            raise TypeError(f"load() argument 'level' must be an int, not {type(level).__name__}")
        if level < 0:
            raise ValueError(f"load() argument 'level' must be at least 0, got {level}")
        kind, lo, hi = _window(window, "histseg.load")
        refined = _refined(limits, "load")
        channel = _channel_name(channel, "histseg.load")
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
                            kind, lo, hi, channel, min(int(level), 2**31 - 1))
        if loaded.bands >= 3:
            loaded = loaded._replace(channel=channel)
        return loaded._replace(limits="refined") if refined else loaded


def __dir__() -> List[str]:
    """The public names, without the modules and typing names the package uses."""
    return sorted(__all__)
