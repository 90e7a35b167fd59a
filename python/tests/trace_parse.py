"""Reads the trace of the histseg executable back into figures.

The parser is strict: every byte of the trace after the echo of the image must
belong to a known line, so a line the parser does not know fails the test instead of
being skipped. Numbers are kept as the text the executable printed; the tests format
the module's figures the same way and compare the texts.
"""

import re
from dataclasses import dataclass, field

NUM = r"(-?(?:\d+(?:\.\d+)?|inf|nan))"
INT = r"(-?\d+)"

_EVENTS = [
    ("win_flat", rf"\n Interval {INT}; prag1={INT}, prag2={INT},  VMax= {INT}, VMin={INT}, res={NUM} \n"),
    ("win", rf"\n Interval {INT};  VMax= {INT}; VMin={INT} , res={NUM} \n"),
    ("run", rf"\n Continuous quasi-constant interval {INT} with the limits \(thresholds\):  {INT} si {INT} \n"),
    ("longest", rf"\n Quasi-constant interval with maxim {INT} sub-intervals with the limits:  {INT} si {INT} \n"),
    ("no_flat", r"\n Not detected any quasi-constant interval \n"),
    ("screen", rf"\n\n Intrval de calcul: {INT} - {INT} ; medii: {NUM}, {NUM}, {NUM}"),
    ("mark", rf"\n Intrval gauss: {INT} in {INT} ;"),
    ("fit", rf"\n\n Interval de calcul: {INT} - {INT} ; center is {INT} with value {INT}; limits values: {INT} , {INT}"),
    ("uniform", rf"\n for UN error_un= {INT}, b_un={INT}"),
    ("unpeaked", r"\nThe interval represents UN\n\n"),
    ("maxim", rf"\n maxim: {INT} in {INT}"),
    ("b1", rf"\n b_optim1={INT} ; error_min1={NUM}"),
    ("b2", rf"\n b_optim2={INT} ; error_min2={NUM}"),
    ("b", rf"\n b_optim={INT} ; error_min={NUM}"),
    ("limits", rf"\n\n prag1={INT}, prag2={INT}, b_optim={INT}"),
    ("side", rf"\n (LEFT|RIGHT): e_q={NUM}, e_q1={NUM}, e_q2={NUM}"),
    # Headers of the stages, and the text of an output file that cannot be opened.
    ("text", r"\n|Calcularea histogramei initiale:\n| copiem in file:\n| filtram:\n| calcul gauss:\n|Fisierul nu poate fi deschis\n"),
]
_PATTERN = re.compile("|".join(f"(?P<{name}>{rx})" for name, rx in _EVENTS))
_GROUPS = {name: re.compile(rx) for name, rx in _EVENTS}

ECHO_HEADER = "Matricea initiala a imaginii: \n"
_ECHO_VALUE = re.compile(r"(\d+)  -  (-?\d+)\t")


@dataclass
class Fit:
    lower: int
    upper: int
    center: int
    center_count: int
    lower_count: int
    upper_count: int
    uniform_error: int = 0
    uniform_width: int = 0
    peaked: bool = False
    peak_count: int = None
    peak_level: int = None
    width1: int = None
    error1: str = None  # "%.2f"
    width2: int = None
    error2: str = None  # "%f"
    width: int = None
    error: str = None  # "%f"


@dataclass
class Widening:
    lower_before: int
    upper_before: int
    width: int
    left: list = field(default_factory=list)  # ("%.2f" e_q, "%.2f" e_q1)
    right: list = field(default_factory=list)
    error: str = None
    lower_after: int = None
    upper_after: int = None
    width_after: int = None


@dataclass
class Trace:
    echo: list  # (index, value) of every stored value
    windows: list = field(default_factory=list)  # (index, first|None, last|None, vmax, vmin, "%f", flat)
    runs: list = field(default_factory=list)  # (windows, lower, upper)
    longest: tuple = None  # (windows, lower, upper), None when nothing was flat
    screened: list = field(default_factory=list)  # (lower, upper, "%.2f" x3)
    listings: list = field(default_factory=list)  # three lists of (mark, level)
    fits: list = field(default_factory=list)
    widenings: list = field(default_factory=list)


def _ints(groups):
    return [int(g) for g in groups]


def parse_echo(text):
    if not text.startswith(ECHO_HEADER):
        raise ValueError("the trace does not start with the echo header")
    end = text.find("\nCalcularea histogramei initiale:")
    if end < 0:
        raise ValueError("no histogram header after the echo")
    body = text[len(ECHO_HEADER):end]
    pairs = [(int(i), int(v)) for i, v in _ECHO_VALUE.findall(body)]
    if "".join(f"{i}  -  {v}\t" for i, v in pairs) != body:
        raise ValueError("the echo holds text that is not a value")
    return pairs, end


def parse(text):
    echo, start = parse_echo(text)
    trace = Trace(echo=echo)
    events = []
    position = start
    for m in _PATTERN.finditer(text, start):
        if m.start() != position:
            raise ValueError(f"unknown trace text at {position}: {text[position:m.start()][:80]!r}")
        position = m.end()
        name = m.lastgroup
        if name != "text":
            events.append((name, _GROUPS[name].fullmatch(m.group(0)).groups()))
    if position != len(text):
        raise ValueError(f"unknown trace text at {position}: {text[position:][:80]!r}")

    marks = []  # (event index, mark, level)
    fit = None
    widening = None
    for k, (name, g) in enumerate(events):
        if name == "win_flat":
            index, first, last, vmax, vmin = _ints(g[:5])
            trace.windows.append((index, first, last, vmax, vmin, g[5], True))
        elif name == "win":
            index, vmax, vmin = _ints(g[:3])
            trace.windows.append((index, None, None, vmax, vmin, g[3], False))
        elif name == "run":
            trace.runs.append(tuple(_ints(g)))
        elif name == "longest":
            trace.longest = tuple(_ints(g))
        elif name == "screen":
            trace.screened.append((int(g[0]), int(g[1]), g[2], g[3], g[4]))
        elif name == "mark":
            marks.append((k, int(g[0]), int(g[1])))
        elif name == "fit":
            fit = Fit(*_ints(g))
            trace.fits.append(fit)
            widening = None
        elif name == "uniform":
            fit.uniform_error, fit.uniform_width = _ints(g)
        elif name == "unpeaked":
            fit.peaked = False
        elif name == "maxim":
            fit.peaked = True
            fit.peak_count, fit.peak_level = _ints(g)
        elif name == "b1":
            fit.width1, fit.error1 = int(g[0]), g[1]
        elif name == "b2":
            fit.width2, fit.error2 = int(g[0]), g[1]
        elif name == "b":
            if widening is not None:
                widening.error = g[1]
                if int(g[0]) != widening.width:
                    raise ValueError("a widening's closing width differs from its opening one")
            else:
                fit.width, fit.error = int(g[0]), g[1]
        elif name == "limits":
            lower, upper, width = _ints(g)
            if widening is not None and widening.error is not None and widening.lower_after is None:
                widening.lower_after, widening.upper_after, widening.width_after = lower, upper, width
            else:
                widening = Widening(lower, upper, width)
                trace.widenings.append(widening)
                fit = None
        elif name == "side":
            (widening.left if g[0] == "LEFT" else widening.right).append((g[1], g[2]))

    # Three listings of the marks: after the screening, after the fit, after the
    # widening. The first precedes the first fit line; the third follows the last
    # widening. Without any widening the second and third are adjacent and equal.
    kinds = [name for name, _ in events]
    first_fit = kinds.index("fit")
    first_widening = kinds.index("limits") if "limits" in kinds else len(kinds)
    fit_lines = ("fit", "uniform", "unpeaked", "maxim", "b1", "b2", "b")
    last_fit_line = max(k for k in range(first_widening) if kinds[k] in fit_lines)
    listing1 = [(m, lv) for k, m, lv in marks if k < first_fit]
    if "limits" in kinds:
        last_widening = len(kinds) - 1 - kinds[::-1].index("limits")
        listing2 = [(m, lv) for k, m, lv in marks if last_fit_line < k < first_widening]
        listing3 = [(m, lv) for k, m, lv in marks if k > last_widening]
    else:
        rest = [(m, lv) for k, m, lv in marks if k > last_fit_line]
        half = len(rest) // 2
        listing2, listing3 = rest[:half], rest[half:]
        if len(rest) % 2 or listing2 != listing3:
            raise ValueError("without a widening the last two listings should be equal")
    if len(listing1) + len(listing2) + len(listing3) != len(marks):
        raise ValueError("mark lines outside the three listings")
    trace.listings = [listing1, listing2, listing3]
    return trace


def marks_array(listing):
    """A listing as the 256-entry mark array (0 where nothing was listed)."""
    marks = [0] * 256
    for mark, level in listing:
        marks[level] = mark
    return marks
