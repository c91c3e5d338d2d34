"""The host's side of one sandbox: what it is given, the room it writes in, its bounds, what it leaves.

    /usr/bin/python3 scripts/lib/sandbox_stage.py --space MIB --time SECONDS --silence SECONDS
        --verdict FILE [--out DIR] [--owner ID] [--bind PATH]... -- CMD...

Run in a mount namespace of the call's own (debian-root's runIn): each PATH is bound at /tmp/1, /tmp/2,
... on a tmpfs over /tmp, so that the sandbox's ids reach it whatever the folders above it allow, and
the sandbox's /tmp and /out are the folders tmp and out of one tmpfs of MIB at /tmp/space, owned by ID:
what the build writes is bounded in all. CMD (which starts the sandbox) gets no capability and no
descriptor but 0 to 4; its output goes to this one's, at most LOG_LIMIT of it. CMD, and every process
of the sandbox with it, is killed after SECONDS in all, or after --silence SECONDS without output.
Then what it left in out is copied into DIR, each entry of the kind it is, no link followed, and FILE
gets the bound that stopped it, if one did: "time", "silence", "space", "processes" or "memory", the
last two as the build's own words tell them (a process limit fails a fork with EAGAIN, a memory limit
an allocation), since the kernel counts neither. The exit status is CMD's, 137 where it was killed.
"""
import argparse
import ctypes
import os
import re
import select
import signal
import socket
import stat
import subprocess
import sys
import time

LIBC = ctypes.CDLL(None, use_errno=True)
MS_BIND = 4096
PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL = 47, 4
MIB = 1 << 20
# A tmpfs of this mount namespace's own, mounted over /tmp: no other process, user or checkout shares
# it, and debian-root names its paths to bwrap. SPACE is the build's room in it.
STAGE = "/tmp"
SPACE = f"{STAGE}/space"
LOG_LIMIT = 16 * MIB
# What a build that failed says where a bound stopped it: strerror(EAGAIN) of fork; the words of a
# failed allocation (strerror(ENOMEM), bash's, perl's, coreutils', libstdc++'s, Python's); a file cut at
# the space (strerror(EFBIG), the shell's for SIGXFSZ, strerror(ENOSPC)). A fork that fails so stops the
# build at once: a shell would try again, and again, for as long as it is let.
WORDS = {"processes": [b"Resource temporarily unavailable"],
         "memory": [b"Cannot allocate memory", b"cannot allocate", b"Out of memory", b"out of memory",
                    b"std::bad_alloc", b"MemoryError", b"memory exhausted"],
         "space": [b"File too large", b"File size limit exceeded", b"No space left on device"]}
FORK_FAILED = re.compile(rb"fork[^\n]*Resource temporarily unavailable")


def mount(source, target, fstype, flags, data):
    if LIBC.mount(source.encode(), target.encode(), fstype.encode() if fstype else None, flags,
                  data.encode() if data else None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), target)


def stage(binds, space_mib, owner):
    """The tmpfs over /tmp with BINDS at /tmp/1..N (held as descriptors, so bound as they were opened),
    and the build's room at /tmp/space."""
    mount("eep2hex-stage", STAGE, "tmpfs", 0, "mode=755")
    for number, fd in enumerate(binds, 1):
        target = f"{STAGE}/{number}"
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            os.mkdir(target)
        else:
            os.close(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        mount(f"/proc/self/fd/{fd}", target, None, MS_BIND, None)
        os.close(fd)
    os.mkdir(SPACE)
    mount("eep2hex-space", SPACE, "tmpfs", 0, f"size={space_mib}m,mode=755")
    for room in ("tmp", "out"):
        os.mkdir(f"{SPACE}/{room}", 0o755)
        if owner is not None:
            os.chown(f"{SPACE}/{room}", owner, owner)


def run(command, seconds, silence):
    """CMD's exit status, "time" or "silence" where it was killed for it, and the bound its output last
    named; its output passed on."""
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, pass_fds=(3, 4), env={},
                             preexec_fn=lambda: LIBC.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0))
    out, bound, said, written, tail = child.stdout.fileno(), None, None, 0, b""
    start = last = time.monotonic()
    while True:
        now = time.monotonic()
        wait = min(start + seconds, last + silence) - now
        if bound is None and wait <= 0:
            bound = "time" if now >= start + seconds else "silence"
            child.send_signal(signal.SIGKILL)
        ready, _, _ = select.select([out], [], [], max(wait, 0) if bound is None else None)
        if not ready:
            continue
        chunk = os.read(out, 65536)
        if not chunk:
            break
        last = time.monotonic()
        if written < LOG_LIMIT:
            sys.stdout.buffer.write(chunk[:LOG_LIMIT - written])
            sys.stdout.buffer.flush()
        written += len(chunk)
        tail = (tail + chunk)[-4096:]
        said = bound_named(tail) or said
        if bound is None and FORK_FAILED.search(tail):
            bound = "processes"
            child.send_signal(signal.SIGKILL)
    return child.wait(), bound, said


def bound_named(text):
    """The bound TEXT, the end of a build's output, names, if any."""
    return next((name for name, words in WORDS.items() if any(word in text for word in words)), None)


def copy_out(source, target_fd):
    """SOURCE's entries made anew in the folder TARGET_FD, of the same kinds; nothing followed."""
    for entry in os.scandir(source):
        kind = entry.stat(follow_symlinks=False).st_mode
        if stat.S_ISDIR(kind):
            os.mkdir(entry.name, 0o755, dir_fd=target_fd)
            inner = os.open(entry.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=target_fd)
            try:
                copy_out(entry.path, inner)
            finally:
                os.close(inner)
        elif stat.S_ISREG(kind):
            source_fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW)
            copy_fd = os.open(entry.name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644,
                              dir_fd=target_fd)
            try:
                while os.sendfile(copy_fd, source_fd, None, 1 << 24):
                    pass
            finally:
                os.close(source_fd)
                os.close(copy_fd)
        elif stat.S_ISLNK(kind):
            os.symlink(os.readlink(entry.path), entry.name, dir_fd=target_fd)
        elif stat.S_ISSOCK(kind):
            with socket.socket(socket.AF_UNIX) as made:
                made.bind(f"/proc/self/fd/{target_fd}/{entry.name}")
        else:
            os.mkfifo(entry.name, dir_fd=target_fd)


def main(args):
    options = argparse.ArgumentParser(prog="sandbox_stage.py", description=__doc__.splitlines()[0])
    for name in ("--space", "--time", "--silence"):
        options.add_argument(name, type=int, required=True)
    options.add_argument("--out")
    options.add_argument("--verdict", required=True)
    options.add_argument("--owner", type=int)
    options.add_argument("--bind", action="append", default=[])
    options.add_argument("command", nargs="+")
    given = options.parse_args(args)
    # Opened before /tmp is covered, where they may stand.
    binds = [os.open(path, os.O_PATH | os.O_CLOEXEC) for path in given.bind]
    out = given.out and os.open(given.out, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    verdict = os.open(given.verdict, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
    stage(binds, given.space, given.owner)
    status, bound, said = run(given.command, given.time, given.silence)
    space = os.statvfs(SPACE)
    if bound is None and status != 0:
        bound = "space" if space.f_bavail * space.f_frsize < MIB else said
    if out:
        copy_out(f"{SPACE}/out", out)
    os.write(verdict, f"{bound}\n".encode() if bound else b"")
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main(sys.argv[1:])
