#!/usr/bin/env python3
"""The function length check on sources made for it: what it must count, and what it
must not take for a function."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "function_length_check.py")


def body(lines):
    return "".join(f"  x += {i};\n" for i in range(lines))


# Each function's length: its first line to its closing brace.
SAMPLE = (
    "// a comment with a brace { that is no code\n"
    "namespace histseg {\n"
    "namespace {\n"
    "int shortOne(int x) {\n" + body(77) + "  return x;\n}\n"            # 80 lines
    "template <class T>\n"
    "T longOne(T x,\n"
    "          int y = 2) {\n" + body(76) + "  return x + y;\n}\n"        # 81 lines
    "}  // namespace\n"
    "struct Holder {\n"
    "  int member_{0};\n"
    "  Holder() : member_{1} {\n" + body(80) + "  }\n"                     # 82 lines
    " public:\n"
    "  int inlineOne() const noexcept { return member_; }\n"
    "};\n"
    "const char* kText = R\"(a raw string { with braces\n" + "{\n" * 90 + ")\";\n"
    "const int kTable[] = {\n" + "  1,\n" * 90 + "};\n"
    "auto withLambda() -> int {\n"
    "  auto f = [](int x) {\n" + body(80) + "    return x;\n  };\n"
    "  return f('{');\n}\n"                                                 # 86 lines
    "}  // namespace histseg\n"
)


def main():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src", "room"))
        with open(os.path.join(root, "src", "room", "sample.cpp"), "w") as f:
            f.write(SAMPLE)
        run = subprocess.run([sys.executable, CHECK, root, "--no-allowlist"],
                             capture_output=True, text=True)
        found = sorted(line.split(": ", 1)[1] for line in run.stdout.splitlines())
        want = sorted(["longOne has 81 lines", "Holder has 82 lines", "withLambda has 86 lines"])
        if run.returncode != 1 or found != want:
            print(f"status {run.returncode}, found {found}, wanted {want}\n{run.stderr}")
            return 1
        # Within the limit: no listing, success.
        ok = subprocess.run([sys.executable, CHECK, root, "--no-allowlist", "--limit", "86"],
                            capture_output=True, text=True)
        if ok.returncode != 0 or ok.stdout:
            print(f"limit 86: status {ok.returncode}, listed {ok.stdout!r}")
            return 1
        # An allowed function that is not long fails the check.
        stale = subprocess.run([sys.executable, CHECK, root, "--limit", "86",
                                "--allow", "src/room/sample.cpp:shortOne"],
                               capture_output=True, text=True)
        if stale.returncode != 1 or "is allowed to be long but is not" not in stale.stdout:
            print(f"stale allowlist: status {stale.returncode}, {stale.stdout!r}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
