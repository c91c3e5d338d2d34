"""What every verb shares: stops with what to do, text made safe to print, a release's names, options."""
import argparse
import contextlib
import os
import re
import signal
import sys

DEFAULT_CA = "/etc/ssl/certs/ca-certificates.crt"
PARTS = ("exe", "sig", "zip", "sums")  # a release's files, in the order the buildinfo lists them
PLAIN = r"[A-Za-z0-9][A-Za-z0-9.+~_-]*"  # a version, suite, architecture or vendor
STAMP_FORMAT = "%Y%m%dT%H%M%SZ"  # when a root was made, or a suite's Release file dated, in UTC
CAT_V = [f"^{chr(byte + 64)}" if byte < 32 and byte != 9 else chr(byte) for byte in range(127)] + ["^?"]
STOP_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)  # the signals that stop the work
SIGNATURE_CAP = 1 << 20  # a detached Authenticode signature's size at most: a real one, chain and timestamp, is KiBs

class Stop(Exception):
    """What stopped the work, what to do about it, and the exit status."""

    def __init__(self, message, hint=None, status=1):
        super().__init__(message)
        self.message, self.hint, self.status = message, hint, status

class NotWhole(Stop):
    """A root that is missing or cut short, not one that changed: it is made (anew) rather than refused."""

class Interrupted(Stop):
    """A signal stopped the work; the exit status is 128 + its number, as a shell gives it."""

    def __init__(self, signum):
        super().__init__(f"stopped by {signal.Signals(signum).name}: what it had made so far is removed, nothing more "
                         "is published", status=128 + signum)

def stop_on_signals():
    """SIGHUP, SIGINT and SIGTERM raise Interrupted, so that what the work made is removed on the way out; the first
    does, and the next are taken and let be: they would cut that removal short."""
    def interrupted(signum, _):
        for number in STOP_SIGNALS:
            signal.signal(number, lambda *_: None)  # not SIG_IGN, which one already pending would be said against
        raise Interrupted(signum)
    for number in STOP_SIGNALS:
        signal.signal(number, interrupted)

@contextlib.contextmanager
def signals_held():
    """HUP, INT and TERM held off while in it, then taken: where a fork's hooks run, an exception a handler raises is
    lost, and with it the stop."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)

def failed_call(error):
    """The stop of a call the host refused, OSError ERROR: the path it named, and why."""
    return Stop(f"{visible(str(error.filename))}: {error.strerror}" if error.filename else error.strerror)

def fail(message, hint=None, status=1):
    raise Stop(message, hint, status)

def visible(text):
    """TEXT with its control characters made visible as cat -v shows them, a line feed as \\n."""
    shown = os.fsencode(text).replace(b"\n", b"\\n")
    return "".join(("M-" if byte > 127 else "") + CAT_V[byte & 127] for byte in shown)

def names(version):
    """The file names of release VERSION by part, and "buildinfo"; VERSION must be a plain name."""
    if not re.fullmatch(PLAIN, version):
        fail(f"no version, or not a plain name: {visible(version)}",
             "src/version.h defines EEP2HEX_VERSION as letters, digits and . + ~ _ -")
    stem = f"eep2hex-{version}-Windows"
    return {"exe": "eep2hex.exe", "sig": "eep2hex.exe.sig", "zip": f"{stem}.zip", "sums": f"{stem}.zip.sha256",
            "buildinfo": f"{stem}.buildinfo", "stem": stem}

def version_of(header):
    """The version src/version.h's text HEADER defines, else ""."""
    return (re.findall(r'^#define EEP2HEX_VERSION "(.*)"$', header, re.M) or [""])[0]

def codename_of(root=""):
    """The Debian codename of ROOT, else of the host."""
    with open(f"{root}/etc/os-release", encoding="utf-8", errors="replace") as release:
        return (re.findall(r"^VERSION_CODENAME=(.*)$", release.read(), re.M) or [""])[0]

class Parser(argparse.ArgumentParser):
    """A verb's command line, read by argparse: --help prints USAGE (its usage and examples) and stops with status 0;
    a wrong call stops with status 2, saying what is wrong, then USAGE. A Stop, not an exit: __main__ ends the program.
    Without USAGE, --help is left to the verb the arguments are handed to."""

    def __init__(self, usage=None, **options):
        super().__init__(usage=usage, add_help=False, allow_abbrev=False, **options)
        if usage:
            self.add_argument("--help", action="help")

    def format_help(self):
        return self.usage

    def read(self, args, needed=()):
        """ARGS read: what was given, by name. An argument it does not take, or one of the options NEEDED (option,
        what is said where it is missing) not given, is a wrong call."""
        given, unknown = self.parse_known_args(args)
        if unknown:
            self.error(f"{visible(unknown[0])}: not an argument it takes")
        for option, missing in needed:
            if not getattr(given, option.lstrip("-").replace("-", "_")):
                self.error(missing)
        return given

    def error(self, message):
        raise Stop(f"{message.removeprefix('argument ')}\n{(self.usage or '').rstrip()}", status=2)

    def exit(self, status=0, message=None):
        raise Stop(message, status=status)

def said(stop, program):
    """Print STOP as PROGRAM's, on standard error, where it says something (--help's does not), and give its exit
    status."""
    if stop.message:
        print(f"{program}: {stop.message}" + (f"\n  what to do: {stop.hint}" if stop.hint else ""), file=sys.stderr)
    return stop.status

def text_of(path):
    """The file PATH's text, "" where it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError:
        return ""

def read_regular(path, cap):
    """PATH's bytes, read once, at most CAP + 1 (more: cut short), where it is a regular file and no link; else None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    if not os.path.stat.S_ISREG(os.fstat(fd).st_mode):  # a folder, fifo or device opens too: none of it is read
        os.close(fd)
        return None
    with os.fdopen(fd, "rb") as opened:
        return opened.read(cap + 1)

def read_given(option, path, cap, what, status=1):
    """The bytes of PATH, given with OPTION, read once by read_regular; where it is no regular file of at most CAP bytes
    (a whole number of KiB), a stop saying which it is, with STATUS and a hint that fits it, naming WHAT was asked for
    ("the buildinfo", say)."""
    data, shown = read_regular(path, cap), f"{option} {visible(path)}"
    if data is None:
        why, hint = (("no such file", f"give the path of {what}") if not os.path.lexists(path) else
                     ("a link, not the file itself", f"give {what} itself, not a link to it") if os.path.islink(path)
                     else ("not a regular file you can read", f"give {what}, a regular file you can read"))
        fail(f"{shown}: {why}", hint, status)
    if len(data) > cap:
        size = f"{cap >> 20} MiB" if cap % (1 << 20) == 0 else f"{cap >> 10} KiB"
        fail(f"{shown}: larger than {size}", f"give {what}, which is far smaller: is this another file?", status)
    return data

def read_signature(path):
    """The detached signature at PATH, given with --attach, read once as read_given reads it."""
    return read_given("--attach", path, SIGNATURE_CAP, "the eep2hex.exe.sig file")

def readable(option, path):
    if not (os.access(path, os.R_OK) and not os.path.isdir(path)):
        fail(f"{option} {visible(path)}: no such readable file", f"check the path given with {option}")
