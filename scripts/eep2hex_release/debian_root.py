"""debian-root's command line: makes this project's Debian roots as the caller, reused while as made, in EEP2HEX_ROOTS,
else /var/cache/eep2hex or ${XDG_CACHE_HOME:-~/.cache}/eep2hex, and runs commands in a sandbox (docs/releases.md)."""
import argparse
import os
import re

from common import Parser, codename_of, fail, visible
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
  debian-root run NAME [--describe FILE] [--ro DIR:PATH | --rw DIR:PATH | --env VAR=VALUE | --cd PATH]...
                 -- CMD...
  debian-root remove NAME        removes it, and says what it removed
  debian-root list               the roots: each one's name, size, when it was made, path
PACKAGES is comma-separated; where each is PACKAGE=VERSION, the root holds
exactly those, and those the mirrors lack are printed, "PACKAGE VERSION",
with exit status 3. SUITE, SOURCE (mirror or sources.list line): the host's.
run checks the root, and describes it into FILE, under the lock it holds
while CMD runs; its NAME host is the host's own /usr. CMD runs under the
bounds of EEP2HEX_LIMIT_*; its /tmp and /dev/shm share the space bound. A
bound that stops it stops this, naming it; else its exit status is this one's.
Example: debian-root run build-root --ro "$PWD:/src" --rw /tmp/out:/out -- ls /src
"""

class InOrder(argparse.Action):
    """run's --ro, --rw, --env and --cd, each kept with its value in the order given: the sandbox's folders are
    bound in that order, a later one over an earlier."""

    def __call__(self, parser, given, value, option=None):
        setattr(given, self.dest, [*getattr(given, self.dest), (option, value)])

def parser():
    """debian-root's command line: a subcommand a verb, each saying the one USAGE on --help."""
    top = Parser(USAGE)
    verbs = top.add_subparsers(dest="verb", required=True, metavar="VERB", prog="debian-root")
    for verb, names in {"path": "NAME", "ready": "NAME", "make": "NAME ARCH PACKAGES", "describe": "NAME",
                        "keep": "NAME FOLDER", "made": "NAME", "run": "NAME", "remove": "NAME", "list": ""}.items():
        command = verbs.add_parser(verb, usage=USAGE)
        for name in names.split():
            command.add_argument(name.lower(), metavar=name)
    verbs.choices["make"].add_argument("--suite")
    verbs.choices["make"].add_argument("sources", metavar="SOURCE", nargs="*")
    run = verbs.choices["run"]
    run.add_argument("--describe", metavar="FILE")
    for option in ("--ro", "--rw", "--env", "--cd"):
        run.add_argument(option, dest="steps", action=InOrder, default=[])
    return top

def main(args, environ):
    """debian-root's verb, its options before --, run's command after it: what the verb says, and its exit status."""
    top, ends = parser(), args.index("--") if "--" in args else len(args)
    given, command = top.read(args[:ends]), args[ends + 1:]
    if given.verb != "run" and ends < len(args):
        top.error("--: not an argument it takes")
    if given.verb == "run" and not command:
        top.error("run: the command is missing: give it after --")
    bounds = sandbox.limits(environ)
    environ = {**host_environ(environ), "LC_ALL": "C"}  # the tools' words are read
    folder = roots_folder(environ)
    if given.verb == "list":
        print(roots.listing(folder))
        return 0
    if not re.fullmatch(roots.NAME, given.name):
        fail(f"a root's name is lower-case letters, digits and dashes: {visible(given.name)}")
    if given.name == "host" and given.verb != "run":
        fail("host is no root's name: it stands for the host's own /usr")
    root = roots.Root(given.name, folder, os.geteuid() == 0, environ)
    if given.verb == "run":
        return run(root, given, command, bounds)
    verbs = {"path": lambda: visible(root.path), "ready": lambda: roots.ready(root),
             "make": lambda: make_root(root, given),
             "describe": lambda: roots.described(root).text().rstrip("\n"), "made": lambda: roots.made_when(root),
             "keep": lambda: roots.keep(root, given.folder), "remove": lambda: roots.removed(root)}
    try:
        said = verbs[given.verb]()
    except roots.Lacking as lacking:  # said "PACKAGE VERSION" a line, with exit status 3
        print("\n".join(lacking.args[0]))
        return 3
    if said is not None:
        print(said)
    return 0

def make_root(root, given):
    """The root made as GIVEN asks, unless there as asked: what was done."""
    roots.ready(root)
    said, lock_fd = roots.make(root, given.suite or codename_of(), given.arch, given.packages, given.sources)
    os.close(lock_fd)
    return said

def run(root, given, command, bounds):
    """COMMAND in the root's sandbox (the host's own /usr for host), made as GIVEN's options say: its exit status. A
    signal that ends it ends the sandbox first, and removes what the stage made (a memory group)."""
    bwrap = roots.bwrap(root)
    owner = sandbox.pick_ids()[0] if root.as_root else None  # its ids' lock held while this runs
    top, entries, i386 = "", sandbox.HOST, False
    if root.name == "host" and given.describe:
        fail("run host: --describe: host is no root, so there is none to describe", status=2)
    if root.name != "host":
        described, _ = roots.as_made(root)  # its lock held, open, while CMD runs: no root in use is remade
        if given.describe:
            os.write(created(given.describe, f"run {root.name}: --describe"), described.text().encode())
        top, entries, i386 = root.path, roots.entries(root), described.arch == "i386"
    steps = []
    for option, value in given.steps:
        if option in ("--ro", "--rw"):  # each folder given walked as named, held, and bound as held
            folder, _, inside = value.rpartition(":")  # PATH, the sandbox's, holds no colon; DIR may
            if not folder:
                fail(f"run {root.name}: {visible(value)} cannot be given to the sandbox", "give a folder as DIR:PATH")
            fd = held(os.path.abspath(folder), f"run {root.name}: {option}").fd
            # Bound by the path the walk found, which no other user can change: the stage opens it anew in its own
            # mount namespace, where a descriptor of this one cannot be bound.
            steps.append((option[2:], os.readlink(f"/proc/self/fd/{fd}"), inside))
            if option == "--rw" and owner is not None:  # what root's sandbox writes, it writes as its own ids
                os.fchown(fd, owner, owner)
        else:
            steps.append(("env", *value.partition("=")[::2]) if option == "--env" else ("cd", value))
    ran = sandbox.run(sandbox.Request(top, tuple(entries), tuple(steps), tuple(command), bounds, i386=i386), bwrap,
                      owner)
    if ran.bound:
        sandbox.stopped_by(ran.bound, "the command", bounds)
    return ran.status
