"""The levelling rule as the README states it, worked by hand from a mark array."""

import numpy as np


def classes(marks):
    """(first gray, last gray, level) of every class: the classes start at gray 1,
    every marked gray closes its class and 255 closes the last; the first class is
    25, the next 50, and so on. Gray 0 is in no class."""
    found = []
    first = 1
    for g in range(1, 256):
        if marks[g] != 0 or g == 255:
            found.append((first, g, 25 * (len(found) + 1)))
            first = g + 1
    return found


def table(marks):
    """The level of every gray 0..255."""
    levels = np.zeros(256, dtype=np.int64)
    for first, last, level in classes(marks):
        levels[first:last + 1] = level
    return levels
