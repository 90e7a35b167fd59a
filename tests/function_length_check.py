#!/usr/bin/env python3
"""Lists the functions of the tree's C++ sources longer than the limit, and fails on any.

A function's length runs from the first line of its declaration to its closing brace,
comments and blank lines included; a lambda counts to the function around it. The scan
matches braces in the text left after comments, strings and character literals are
blanked out, which is enough for this tree: it takes a brace for a function's body when
the declaration before it, at namespace or class level, holds a parenthesis and no "=".

usage: function_length_check.py SOURCE_DIR [--limit N] [--no-allowlist]
"""
import argparse
import os
import re
import sys

ROOTS = ("src", "apps", "python/src")
SUFFIXES = (".cpp", ".hpp", ".h", ".cc")

# Functions in files being rewritten at present, left for their rewrite. An entry that is
# no longer over the limit fails the check: take it out.
ALLOWED: set = set()


def blank(text):
    """The text with comments, strings and character literals replaced by spaces
    (newlines kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    keep = lambda s: "".join(c if c == "\n" else " " for c in s)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(keep(text[i:j]))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(keep(text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + keep(text[i + 2:j - 1]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + keep(text[i + 1:j - 1]) + c)
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            # A preprocessor line (with its continuations) holds no braces of the code.
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(keep(text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def outside_parens(text):
    depth, out = 0, []
    for c in text:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def function_name(head):
    m = re.search(r"((?:[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*|operator\s*[^\s(]+)\s*(?:<[^()]*>)?\s*\(", head)
    return re.sub(r"\s+", "", m.group(1)) if m else "?"


SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b|^extern\b")
QUALIFIED_CLOSE = re.compile(
    r"\)\s*(?:const|noexcept|override|final|mutable|&&?|\s|\(\s*\))*(?:->[^{}]*)?$")


def kind_of(head):
    """What the brace after `head` (a declaration at namespace or class level) opens:
    "function", "scope" (a namespace, class or extern block), "member" (a brace of a
    constructor's initialiser list) or "init" (a braced initialiser)."""
    flat = " ".join(head.split())
    bare = outside_parens(re.sub(r"operator\s*\S+?\s*\(", "operator(", flat))
    bare = re.sub(r"template\s*<[^{}]*?>", "", bare)
    if re.search(r"\)\s*:[^:]", flat) and re.search(r"[\w>]$", flat):
        return "member"
    if "=" in bare:
        return "init"
    if QUALIFIED_CLOSE.search(flat) or re.search(r"\)\s*:[^:]", flat):
        return "function"
    if SCOPE.search(bare):
        return "scope"
    return "init"


def functions(text):
    """Yields (name, first line, last line) for every function defined in `text`."""
    code = blank(text)
    line_of, line = [], 1
    for c in code:
        line_of.append(line)
        if c == "\n":
            line += 1
    line_of.append(line)
    stack = []  # per open brace: "scope", "member", "init", "code" or a function
    start = 0   # where the declaration at namespace or class level began
    for i, c in enumerate(code):
        inside = any(k != "scope" for k in stack)
        if c == "{":
            if inside:
                stack.append("code")
                continue
            head = code[start:i]
            kind = kind_of(head)
            if kind == "function":
                first = start + (len(head) - len(head.lstrip()))
                kind = ("function", function_name(" ".join(head.split())), line_of[first])
            elif kind == "scope":
                start = i + 1
            stack.append(kind)
        elif c == "}" and stack:
            kind = stack.pop()
            if isinstance(kind, tuple):
                yield kind[1], kind[2], line_of[i]
            if kind != "member" and kind != "init" and not any(k != "scope" for k in stack):
                start = i + 1
        elif not inside and (c == ";" or (c == ":" and re.search(
                r"\b(public|private|protected)\s*$", code[start:i]))):
            start = i + 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source_dir")
    parser.add_argument("--limit", type=int, default=80)
    parser.add_argument("--no-allowlist", action="store_true", help="allow no long function")
    parser.add_argument("--allow", action="append", default=[], metavar="FILE:FUNCTION",
                        help="allow this function too (for the check's own test)")
    args = parser.parse_args()
    allowed = set() if args.no_allowlist else set(ALLOWED)
    allowed |= {tuple(entry.rsplit(":", 1)) for entry in args.allow}
    long, seen = [], set()
    for root in ROOTS:
        for folder, _, files in os.walk(os.path.join(args.source_dir, root)):
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, args.source_dir)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for fn, first, last in functions(text):
                    lines = last - first + 1
                    short = fn.split("::")[-1]
                    if lines > args.limit:
                        if (rel, short) in allowed:
                            seen.add((rel, short))
                        else:
                            long.append(f"{rel}:{first}: {fn} has {lines} lines")
    stale = sorted(allowed - seen)
    for rel, fn in stale:
        long.append(f"{rel}: {fn} is allowed to be long but is not (or is gone): "
                    f"take it out of ALLOWED in {os.path.basename(__file__)}")
    for entry in long:
        print(entry)
    if long:
        print(f"{len(long)} function(s) over {args.limit} lines", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
