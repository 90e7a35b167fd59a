"""Results as tables: one row per image, or one row per class of every image, as
lists of dictionaries or as pandas DataFrames (pandas is imported only here, and
only when a frame is asked for)."""

from typing import Any, Dict, Iterable, List, Optional, Sequence

PIXELS = 170 * 170


def _named(results: Iterable[Any], names: Optional[Sequence[Any]]) -> List[tuple]:
    results = list(results)
    from ._core import Result  # type: ignore[import]

    for k, result in enumerate(results):
        if not isinstance(result, Result):
            raise TypeError(f"result {k} is a {type(result).__name__}, not a histseg.Result")
    if names is None:
        return list(enumerate(results))
    names = list(names)
    if len(names) != len(results):
        raise ValueError(f"{len(names)} names for {len(results)} results")
    return list(zip(names, results))


def _summary(result: Any) -> Dict[str, Any]:
    classes = result.classes
    messages = result.messages
    return {
        "classes": len(classes),
        "limits": [c.last_gray for c in classes],
        "levels": [c.level for c in classes],
        "pixels": [c.pixels for c in classes],
        "shares": [c.pixels / PIXELS for c in classes],
        "widths": [f.width for f in result.fits if f.peaked],
        "unclassified": result.unclassified,
        "completed": result.completed,
        "message": "; ".join(messages),
        "messages": messages,
    }


def records(results: Iterable[Any], names: Optional[Sequence[Any]] = None) -> List[Dict[str, Any]]:
    """One dictionary per result, in order, with the columns of histseg-batch's
    summary for an image that was analysed: classes (their number), limits (the
    upper gray of every class), levels, pixels and shares (of the 28 900 pixels) per
    class, widths (the fitted width of every peaked interval), message (the messages
    joined by "; ") and messages; also unclassified and completed. With `names` (one
    per result, such as the file names) each dictionary starts with "input"."""
    rows = []
    for name, result in _named(results, names):
        row = {"input": name} if names is not None else {}
        row.update(_summary(result))
        rows.append(row)
    return rows


def class_records(results: Iterable[Any], names: Optional[Sequence[Any]] = None) -> List[Dict[str, Any]]:
    """One dictionary per class of every result, in order: image (its name from
    `names`, else its position), class (1 for the first), first_gray, last_gray,
    level, pixels and share (of the 28 900 pixels)."""
    rows = []
    for name, result in _named(results, names):
        for number, c in enumerate(result.classes, start=1):
            rows.append({"image": name, "class": number, "first_gray": c.first_gray,
                         "last_gray": c.last_gray, "level": c.level, "pixels": c.pixels,
                         "share": c.pixels / PIXELS})
    return rows


def _pandas() -> Any:
    try:
        import pandas  # type: ignore[import]
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("histseg.to_frame and histseg.classes_frame need pandas "
                          "(Debian: python3-pandas)") from error
    return pandas


def to_frame(results: Iterable[Any], names: Optional[Sequence[Any]] = None) -> Any:
    """records(results) as a pandas DataFrame, one row per image, indexed by `names`
    (the index is then called "input") or by position. The list columns (limits,
    levels, ...) hold lists."""
    pandas = _pandas()
    rows = records(results)
    if names is None:
        return pandas.DataFrame(rows, columns=_COLUMNS)
    index = pandas.Index(list(names), name="input")
    if len(index) != len(rows):
        raise ValueError(f"{len(index)} names for {len(rows)} results")
    return pandas.DataFrame(rows, index=index, columns=_COLUMNS)


def classes_frame(results: Iterable[Any], names: Optional[Sequence[Any]] = None) -> Any:
    """class_records(results, names) as a pandas DataFrame, one row per class."""
    return _pandas().DataFrame(class_records(results, names), columns=_CLASS_COLUMNS)


_COLUMNS = ["classes", "limits", "levels", "pixels", "shares", "widths", "unclassified",
            "completed", "message", "messages"]
_CLASS_COLUMNS = ["image", "class", "first_gray", "last_gray", "level", "pixels", "share"]
