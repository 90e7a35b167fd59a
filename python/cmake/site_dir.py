"""Prints where the histseg module goes below an install prefix, relative to it.

Usage: site_dir.py PREFIX

The first directory of this interpreter's sys.path that lies directly below
PREFIX/lib and is a site-packages or dist-packages directory: the interpreter then
finds the module without PYTHONPATH (Debian's python3 with PREFIX /usr/local gives
lib/python3.X/dist-packages). When there is none, the platlib directory of the
plain prefix scheme (lib/python3.X/site-packages), which is not searched by default.
"""

import os
import sys
import sysconfig


def site_dir(prefix: str) -> str:
    prefix = os.path.normpath(os.path.abspath(prefix))
    for entry in sys.path:
        if not entry or not os.path.isabs(entry):
            continue
        entry = os.path.normpath(entry)
        if os.path.basename(entry) not in ("site-packages", "dist-packages"):
            continue
        try:
            relative = os.path.relpath(entry, prefix)
        except ValueError:
            continue
        parts = relative.split(os.sep)
        if parts[0] == "lib" and ".." not in parts:
            return "/".join(parts)
    platlib = sysconfig.get_path(
        "platlib", "posix_prefix", vars={"platbase": prefix, "base": prefix}
    )
    return os.path.relpath(platlib, prefix).replace(os.sep, "/")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: site_dir.py PREFIX")
    print(site_dir(sys.argv[1]))
