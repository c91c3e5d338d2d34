"""The fields of a release's buildinfo, as the release tooling's own reader (scripts/eep2hex_release/buildinfo.py)
reads it, for the proofs' readBuildinfo in lib.sh: one "[NAME]=VALUE" a line, VALUE shell-quoted, the words of an
associative array. NAME is version, commit, step, sde, suite, arch, origin, packages ("PACKAGE=VERSION,..."), made,
mirrors (its "SUITE URL STAMP" lines, one a line), or a part, exe, sig, zip or sums ("SHA256 SIZE", or empty where
the buildinfo names none). Where the reader refuses the file, or it cannot be read, its stop is said on standard
error, as the program named by the environment's "program" (the proof), and the exit status is 1.

Usage:
  /usr/bin/python3 -I -B tests/release/buildinfo_fields.py FILE SHOWN    (SHOWN: how a stop names FILE)
"""
import os
import shlex
import sys

# The tooling's modules import one another by their file names, as its launcher runs them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "eep2hex_release"))

import buildinfo  # noqa: E402
from common import PARTS, Stop, said  # noqa: E402


def fields(info):
    """The buildinfo INFO's fields by name, as the proofs' claim holds them."""
    named = {"version": info.version, "commit": info.commit, "step": info.step, "sde": info.sde,
             "suite": info.suite, "arch": info.arch, "origin": info.origin, "packages": info.packages,
             "made": info.made, "mirrors": "\n".join(info.mirrors)}
    return named | {part: info.sums.get(part, "") for part in PARTS}


def main(path, shown):
    try:
        with open(path, "rb") as file:
            info = buildinfo.read(file.read(), shown)
    except OSError as error:
        return said(Stop(f"{shown or path}: cannot be read: {error.strerror}"), os.environ.get("program", "buildinfo"))
    except Stop as stop:
        return said(stop, os.environ.get("program", "buildinfo"))
    for name, value in fields(info).items():
        print(f"[{name}]={shlex.quote(value)}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__[__doc__.index("Usage:"):], end="", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
