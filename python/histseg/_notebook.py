"""A Result in a notebook: its bells as curves, a short HTML table with an inline SVG
of the histogram, and the same picture on matplotlib axes (imported only here, and
only when a plot is asked for)."""

import html
from typing import Any, List, Tuple

import numpy as np

PIXELS = 170 * 170


def bells(self: Any) -> List[Tuple[int, int, int, np.ndarray]]:
    """(peak_level, peak_count, width, model) of every peaked fit, the model the bell
    peak_count * exp(-(x - peak_level)**2 / width) at every gray x = 0..255 (the curve
    the width fit compared with the smoothed histogram)."""
    x = np.arange(256, dtype=np.float64)
    out = []
    for f in self.fits:
        if f.peaked and f.width:
            model = f.peak_count * np.exp(-((x - f.peak_level) ** 2) / f.width)
            out.append((f.peak_level, f.peak_count, f.width, model))
    return out


def _svg(result: Any, width: int = 512, height: int = 160) -> str:
    raw = np.asarray(result.raw, dtype=np.float64)
    smoothed = np.asarray(result.smoothed, dtype=np.float64)
    curves = bells(result)
    top = max([raw.max(), smoothed.max(), 1.0] + [m.max() for *_, m in curves])
    sx = width / 256.0

    def y(v: float) -> float:
        return height - 4 - (height - 8) * min(v, top) / top

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'viewBox="0 0 {width} {height}" role="img">',
             f'<rect width="{width}" height="{height}" fill="white"/>']
    bars = "".join(f"M{g * sx:.1f},{height - 4}V{y(v):.1f}" for g, v in enumerate(raw) if v > 0)
    parts.append(f'<path class="raw" d="{bars}" stroke="#bbb" stroke-width="{sx:.2f}" '
                 'fill="none"/>')
    line = " ".join(f"{(g + 0.5) * sx:.1f},{y(v):.1f}" for g, v in enumerate(smoothed))
    parts.append(f'<polyline class="smoothed" points="{line}" stroke="#1f77b4" fill="none"/>')
    for _, _, _, model in curves:
        pts = " ".join(f"{(g + 0.5) * sx:.1f},{y(v):.1f}" for g, v in enumerate(model))
        parts.append(f'<polyline class="bell" points="{pts}" stroke="#ff7f0e" '
                     'stroke-dasharray="4 2" fill="none"/>')
    for t in result.thresholds:
        parts.append(f'<line class="limit" x1="{t * sx:.1f}" x2="{t * sx:.1f}" y1="0" '
                     f'y2="{height}" stroke="#d62728"/>')
    parts.append("</svg>")
    return "".join(parts)


def repr_html(self: Any) -> str:
    """A short table of the classes and the histogram with its bells and limits."""
    rows = "".join(
        f"<tr><td>{c.first_gray}&ndash;{c.last_gray}</td><td>{c.level}</td>"
        f"<td>{c.pixels}</td><td>{100.0 * c.pixels / PIXELS:.1f} %</td></tr>"
        for c in self.classes)
    state = "" if self.completed else " (incomplete)"
    head = (f"<b>histseg.Result</b>{state}: {len(self.classes)} classes, "
            f"limits {html.escape(str(self.limits_applied))}, "
            f"{len(bells(self))} bells")
    return (f"<div>{head}<br/>{_svg(self)}<table><thead><tr><th>grays</th><th>level</th>"
            f"<th>pixels</th><th>share</th></tr></thead><tbody>{rows}</tbody></table></div>")


def plot(self: Any, ax: Any = None) -> Any:
    """The histogram (raw bars, smoothed line), the fitted bells and the class limits
    on matplotlib axes (new ones when `ax` is None); returns the axes."""
    if ax is None:
        import matplotlib.pyplot as plt  # type: ignore[import]

        fig, ax = plt.subplots(figsize=(8, 3), layout="constrained")
    grays = np.arange(256)
    ax.bar(grays, self.raw, width=1.0, color="0.8", label="raw")
    ax.plot(grays, self.smoothed, color="C0", label="smoothed")
    for k, (peak, _, width, model) in enumerate(bells(self)):
        ax.plot(grays, model, color="C1", linestyle="--",
                label="fitted bells" if k == 0 else None)
    for k, t in enumerate(self.thresholds):
        ax.axvline(t - 0.5, color="C3", linewidth=0.8,
                   label=f"limits ({self.limits_applied})" if k == 0 else None)
    ax.set_xlim(0, 255)
    ax.set_xlabel("gray level")
    ax.set_ylabel("pixels")
    ax.legend(loc="upper left", fontsize="small")
    return ax
