"""The release tooling's one way in, from the launchers scripts/release and scripts/debian-root:
/usr/bin/python3 -I -B scripts/eep2hex_release VERB ARGS... A stop is said as the program's, with what to do; the
program ends here, and only here, with the status of the verb or of its stop."""
import importlib
import importlib.util
import os
import sys

from common import Parser, Stop, failed_call, said, stop_on_signals

# Each verb's module.function, imported when called. release hands --sign, --rebuild and --verify over before it reads
# its options, so that each says its own usage.
VERBS = {"debian-root": "debian_root.main", "release": "release.main",
         "--sign": "release.sign", "--rebuild": "rebuild.main", "--verify": "verify.main"}
HANDED_OVER = ("--sign", "--rebuild", "--verify")  # the verbs release hands over
NEEDED = {"debian": "python3-debian", "seccomp": "python3-seccomp", "posix1e": "python3-pylibacl"}  # Debian's packages

def release_verb(args):
    """The verb release's ARGS call for: --sign, --rebuild or --verify where one is given, else release itself. Its
    value is optional here, and the rest left for the verb, which reads them all, --help included."""
    verbs = Parser()
    for verb in HANDED_OVER:
        verbs.add_argument(verb, nargs="?", const="")
    given = vars(verbs.parse_known_args(args)[0])
    return next((verb for verb in HANDED_OVER if given[verb[2:]] is not None), "release")

def main(verb, args):
    program = "debian-root" if verb == "debian-root" else "release"
    stop_on_signals()  # a signal is a stop too: what the verb made is removed on the way out
    try:
        missing = [f"{module} ({package})" for module, package in NEEDED.items()
                   if not importlib.util.find_spec(module)]
        if missing:
            raise Stop(f"Python modules are missing: {', '.join(missing)}", "install what a release needs: bash "
                       "scripts/deps release")
        module, function = VERBS[release_verb(args) if verb == "release" else verb].split(".")
        return getattr(importlib.import_module(module), function)(args, dict(os.environ))
    except Stop as stop:
        return said(stop, program)
    except OSError as error:  # what the host could not read or write: said, not a traceback
        return said(failed_call(error), program)

if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
