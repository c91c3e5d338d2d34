"""The release tooling's one way in, from the launchers scripts/release and scripts/debian-root:
/usr/bin/python3 -I -B scripts/eep2hex_release VERB ARGS... A stop is said as the program's, with what to do."""
import importlib
import os
import sys

from common import Stop, said, visible

# Each verb's module.function, imported when called. release hands --sign, --rebuild and --verify over before it reads
# its options, so that each says its own usage; release-debian-root is debian-root with its stops said as release's.
VERBS = {"debian-root": "debian_root.main", "release-debian-root": "debian_root.main", "release": "release.main",
         "--sign": "release.sign", "--rebuild": "rebuild.main", "--verify": "verify.main"}

def main(verb, args):
    program = "debian-root" if verb == "debian-root" else "release"
    if verb == "release":
        verb = next((arg for arg in args if arg in ("--sign", "--rebuild", "--verify")), verb)
    module, function = VERBS[verb].split(".")
    named = {"program": program} if module == "debian_root" else {}
    try:
        return getattr(importlib.import_module(module), function)(args, dict(os.environ), **named)
    except Stop as stop:
        return said(stop, program)
    except OSError as error:  # what the host could not read or write: said, not a traceback
        return said(Stop(f"{visible(str(error.filename or ''))}: {error.strerror}"), program)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
