import os
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Type, Union
from types import TracebackType

import numpy as np
import numpy.typing as npt

__version__: str
ROWS: int
COLS: int
LEVELS: int
MAX_THREADS: int

ImageArg = Union[npt.NDArray[np.uint8], npt.NDArray[np.int32], "LoadedImage"]
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class ScanWindow(NamedTuple):
    index: int  # type: ignore[assignment]  # the field shadows tuple.index
    first: int
    last: int
    vmax: int
    vmin: int
    ratio: float
    flat: bool

class FlatRun(NamedTuple):
    windows: int
    lower: int
    upper: int

class ScreenedInterval(NamedTuple):
    lower: int
    upper: int
    mean_left: float
    mean_right: float
    mean_centre: float
    marked: bool

class Fit(NamedTuple):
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
    level: int
    distance: float
    residual: float
    taken: bool

class Widening(NamedTuple):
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
    first_gray: int
    last_gray: int
    level: int
    pixels: int

class ReadSummary(NamedTuple):
    stored: int
    surplus: int
    out_of_range: int
    malformed: int
    bounded: bool

class TextImage(NamedTuple):
    image: npt.NDArray[np.int32]
    warnings: List[str]
    summary: ReadSummary

class LoadedImage(NamedTuple):
    image: npt.NDArray[np.uint8]
    gray: npt.NDArray[np.uint8]
    format: str
    width: int
    height: int
    bands: int
    bits: Optional[int]
    fit: str
    region: Tuple[int, int, int, int]
    histogram: str = ...
    window: Optional[Tuple[str, int, int]] = ...
    mask: Optional[npt.NDArray[np.bool_]] = ...
    counts: Optional[npt.NDArray[np.uint64]] = ...
    pixels_counted: Optional[int] = ...
    def class_pixels(self, result: Result) -> List[int]: ...

class ReadWarning(UserWarning): ...
class ImageError(ValueError): ...

class Result:
    @property
    def image(self) -> Optional[npt.NDArray[Union[np.uint8, np.int32]]]: ...
    @property
    def levelled(self) -> Optional[npt.NDArray[Union[np.uint8, np.uint16]]]: ...
    @property
    def raw(self) -> npt.NDArray[np.int32]: ...
    @property
    def smoothed(self) -> npt.NDArray[np.int32]: ...
    @property
    def flat_marks(self) -> npt.NDArray[np.int32]: ...
    @property
    def screen_marks(self) -> npt.NDArray[np.int32]: ...
    @property
    def fit_marks(self) -> npt.NDArray[np.int32]: ...
    @property
    def widen_marks(self) -> npt.NDArray[np.int32]: ...
    @property
    def limits(self) -> List[int]: ...
    @property
    def level_table(self) -> npt.NDArray[np.int32]: ...
    @property
    def scan_windows(self) -> List[ScanWindow]: ...
    @property
    def flat_runs(self) -> List[FlatRun]: ...
    @property
    def longest_flat_run(self) -> Optional[FlatRun]: ...
    @property
    def screened(self) -> List[ScreenedInterval]: ...
    @property
    def fits(self) -> List[Fit]: ...
    @property
    def errors_min(self) -> npt.NDArray[np.float32]: ...
    @property
    def b_min(self) -> npt.NDArray[np.int32]: ...
    @property
    def widenings(self) -> List[Widening]: ...
    @property
    def classes(self) -> List[LevelClass]: ...
    @property
    def unclassified(self) -> int: ...
    @property
    def read(self) -> ReadSummary: ...
    @property
    def messages(self) -> List[str]: ...
    @property
    def completed(self) -> bool: ...
    @property
    def status(self) -> int: ...
    def to_dict(self) -> Dict[str, Any]: ...
    @staticmethod
    def from_dict(d: Dict[str, Any], image: Optional[ImageArg] = ...) -> Result: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __copy__(self) -> Result: ...
    def __deepcopy__(self, memo: Any) -> Result: ...
    __hash__: None  # type: ignore[assignment]

class ResultIterator(Iterator[Result]):
    def __iter__(self) -> ResultIterator: ...
    def __next__(self) -> Result: ...
    def close(self) -> None: ...
    def __enter__(self) -> ResultIterator: ...
    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> bool: ...

def analyse(image: ImageArg) -> Result: ...
def analyse_many(images: Iterable[ImageArg], *, threads: Optional[int] = ...) -> List[Result]: ...
def analyse_iter(images: Iterable[ImageArg], *, threads: Optional[int] = ...) -> ResultIterator: ...
def apply_levels(image: Union[npt.NDArray[np.uint8], npt.NDArray[np.int32], np.ma.MaskedArray[Any, Any]],
                 result: Result) -> npt.NDArray[Union[np.uint8, np.uint16]]: ...
def read_text(path: PathArg, *, warn: bool = ...) -> TextImage: ...
def analyse_text(path: PathArg, *, warn: bool = ...) -> Result: ...
def load(path: PathArg, fit: str = ..., *, histogram: str = ...,
         mask: Union[None, PathArg, npt.NDArray[np.bool_]] = ...,
         window: Union[str, Tuple[int, int]] = ..., max_pixels: int = ...) -> LoadedImage: ...

def records(results: Iterable[Result], names: Optional[Sequence[Any]] = ...) -> List[Dict[str, Any]]: ...
def class_records(results: Iterable[Result], names: Optional[Sequence[Any]] = ...) -> List[Dict[str, Any]]: ...
def to_frame(results: Iterable[Result], names: Optional[Sequence[Any]] = ...) -> Any: ...
def classes_frame(results: Iterable[Result], names: Optional[Sequence[Any]] = ...) -> Any: ...

def analyse_image(image: Union[np.ndarray, np.ma.MaskedArray[Any, Any]], mask: Optional[np.ndarray] = ...,
                  window: Union[str, Tuple[int, int]] = ...) -> Result: ...
def analyse_histogram(counts: Any) -> Result: ...
def objects(class_map: np.ndarray, image: Optional[np.ndarray] = ..., *,
            levels: Union[str, Iterable[int]] = ..., join: bool = ..., split: bool = ...,
            min_distance: Optional[int] = ..., min_area: int = ..., drop_border: bool = ...,
            pixel_size: Optional[float] = ...) -> Tuple[np.ndarray, Dict[str, np.ndarray]]: ...
