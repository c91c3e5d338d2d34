"""debian-root's command line: makes this project's Debian roots as the caller, reused while as made, in EEP2HEX_ROOTS,
else /var/cache/eep2hex or ${XDG_CACHE_HOME:-~/.cache}/eep2hex, and runs commands in a sandbox (docs/releases.md)."""
import glob
import os
import re
import shutil
import signal
import sys

from common import Usage, codename_of, fail, visible
from folders import created, held, host_environ, roots_folder
import roots
import sandbox

USAGE = """Usage:
  debian-root path NAME          where the root NAME is
  debian-root ready NAME         whether this machine and user can make and use it
  debian-root make [--suite SUITE] NAME ARCH PACKAGES [SOURCE...]
                                 makes it, unless it is there, whole and unchanged
  debian-root describe NAME      "SUITE ARCH PACKAGE=VERSION,... ORIGIN", if unchanged, then
                                 "made STAMP" and "SUITE MIRROR STAMP" a suite it was made from
                                 (STAMP: YYYYMMDDTHHMMSSZ; a suite's is its Release file's Date)
  debian-root keep NAME FOLDER   its packages kept in FOLDER, laid out like Debian's snapshot archive
  debian-root made NAME          when it was made, and its size in MB
  debian-root run NAME [--describe FILE] [--out DIR [--out-max BYTES]] [--verdict FILE]
                 [--ro DIR:PATH | --rw DIR:PATH | --env VAR=VALUE | --cd PATH]... -- CMD...
  debian-root remove NAME        removes it, and says what it removed
  debian-root list               the roots: each one's name, size, when it was made, path
PACKAGES is comma-separated; where each is PACKAGE=VERSION, the root holds
exactly those, and those the mirrors lack are printed, "PACKAGE VERSION",
with exit status 3. SUITE, SOURCE (mirror or sources.list line): the host's.
run checks the root, and describes it into FILE, under the lock it holds
while CMD runs; its NAME host is the host's own /usr. CMD runs under the
bounds of EEP2HEX_LIMIT_*; its /tmp and /out (copied into DIR when it ends)
share the space bound, as does /dev/shm; what it leaves in /out is copied
only where it fits it (or BYTES), each name at its full size. A bound that
stops it is named in the --verdict FILE (processes, memory, space, depth,
time or silence), else it stops this.
Example: debian-root run build-root --ro "$PWD:/src" --out /tmp/out -- ls /src
"""
HOST = ["/usr", "/bin", "/lib", "/lib64", "/sbin", "/etc/ld.so.cache", "/etc/alternatives"]
TAKES = {"path": 0, "ready": 0, "describe": 0, "made": 0, "remove": 0, "keep": 1}  # arguments after NAME

def main(args, environ, program="debian-root"):
    usage = Usage(program, USAGE, {})
    if "--help" in args[:args.index("--") if "--" in args else len(args)]:
        print(USAGE, end="")
        return 0
    bounds = sandbox.limits(environ)
    environ = {**host_environ(environ), "LC_ALL": "C"}  # the tools' words are read
    folder = roots_folder(environ)
    verb, rest, suite = args[0] if args else "", args[1:], None
    if verb == "list":
        if rest:
            usage.wrong(rest[0])
        print(roots.listing(folder))
        return 0
    if verb == "make" and rest[:1] == ["--suite"] and len(rest) >= 3:
        suite, rest = rest[1], rest[2:]
    name, rest = (rest[0], rest[1:]) if rest else usage.wrong()
    if not re.fullmatch(r"[a-z0-9][a-z0-9-]*", name):
        fail(f"a root's name is lower-case letters, digits and dashes: {visible(name)}")
    if name == "host" and verb != "run":
        fail("host is no root's name: it stands for the host's own /usr")
    if len(rest) != TAKES.get(verb, len(rest)) or verb == "make" and len(rest) < 2:
        usage.wrong(rest[TAKES[verb]] if len(rest) > TAKES.get(verb, 2) else None)
    root = roots.Root(name, folder, os.geteuid() == 0, environ)
    if verb == "run":
        return run(root, rest, bounds, usage)
    verbs = {"path": lambda: visible(root.path), "ready": lambda: roots.ready(root),
             "make": lambda: roots.make(root, suite or codename_of(), rest[0], rest[1], rest[2:]),
             "describe": lambda: roots.described(root).rstrip("\n"), "made": lambda: roots.made(root),
             "keep": lambda: roots.keep(root, rest[0]), "remove": lambda: roots.removed(root)}
    try:
        said = verbs[verb]() if verb in verbs else usage.wrong(verb)
    except roots.Lacking as lacking:  # said "PACKAGE VERSION" a line, with exit status 3
        print("\n".join(lacking.args[0]))
        return 3
    if said is not None:
        print(said)
    return 0

def run(root, args, bounds, usage):
    """CMD, after the options in ARGS, in the root's sandbox (the host's own /usr for host): its exit status. A signal
    that ends it ends the sandbox first, and removes what the stage made (a memory group)."""
    for number in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda signum, _: sys.exit(128 + signum))
    sandbox.user_namespaces(root.as_root)
    owner = sandbox.pick_ids()[0] if root.as_root else None  # its ids' lock held while this runs
    roots.need(root, "bwrap", "bubblewrap", "the sandbox of every command in a root")
    if root.name == "host":
        into = sandbox.given("", HOST)
    else:
        roots.lock(root, False)  # held, its descriptor open, while CMD runs: no root in use is remade
        described = roots.described(root)
        if args[:1] == ["--describe"] and len(args) >= 2:
            os.write(created(args[1], f"run {root.name}: --describe"), described.encode())
            args = args[2:]
        into = sandbox.given(root.path, sorted(glob.glob(glob.escape(root.path) + "/*")))
        into.i386 = roots.arch_of(root.path) == "i386"  # which runs 32-bit Wine, under setarch -R (randomization off)
    out_max = None
    while len(args) >= 2 and args[0] != "--":
        option, value, args = args[0], args[1], args[2:]
        if option in ("--ro", "--rw"):  # each folder given walked as named, held, and bound as held
            given, _, inside = value.rpartition(":")  # PATH, the sandbox's, holds no colon; DIR may
            if not given:
                fail(f"run {root.name}: {visible(value)} cannot be given to the sandbox", "give a folder as DIR:PATH")
            fd = held(os.path.abspath(given), f"run {root.name}: {option}").fd
            # Bound by the path the walk found, which no other user can change: the stage opens it anew in its own
            # mount namespace, where a descriptor of this one cannot be bound.
            sandbox.bind(into, option[2:], os.readlink(f"/proc/self/fd/{fd}"), inside)
            if option == "--rw" and owner is not None:  # what root's sandbox writes, it writes as its own ids
                os.fchown(fd, owner, owner)
        elif option == "--out":
            into.out = held(os.path.abspath(value), f"run {root.name}: --out").fd
            into.args += ["--bind", f"{sandbox.SPACE}/out", "/out"]
        elif option == "--out-max" and value.isdigit():
            out_max = int(value)
        elif option == "--verdict":
            into.verdict = created(value, f"run {root.name}: --verdict")
        elif option in ("--env", "--cd"):
            into.args += ["--setenv", *value.partition("=")[::2]] if option == "--env" else ["--chdir", value]
        else:
            usage.wrong(option)
    if len(args) < 2 or args[0] != "--":
        usage.wrong()
    status, bound = sandbox.run(into, args[1:], bounds, shutil.which("bwrap", path=root.environ.get("PATH")), owner,
                                out_max)
    if bound and not into.verdict:
        sandbox.stopped_by(bound, "the command", bounds)
    return status
