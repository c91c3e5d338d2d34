"""The release tooling's one way in, from the launchers scripts/release and scripts/debian-root:
/usr/bin/python3 -I -B scripts/eep2hex_release VERB ARGS... A stop is said as the program's, with what to do."""
import importlib
import os
import sys

from common import Stop, said

VERBS = {"debian-root": "debian_root", "verify": "verify"}  # each verb's module, imported when it is called


def main(verb, args):
    program = "debian-root" if verb == "debian-root" else "release"
    try:
        return importlib.import_module(VERBS[verb]).main(args, dict(os.environ))
    except Stop as stop:
        return said(stop, os.environ.get("program", program) if verb == "debian-root" else program)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
