"""This project's Debian roots, made by mmdebstrap as the caller, reused while as made: the folder NAME in the roots
folder's private/, which no other user may enter, and its one record there, NAME.record, written whole in one step once
the root is made: a root without it, or with one cut short, is not whole."""
import dataclasses
import email.utils
import fcntl
import glob
import hashlib
import os
import pathlib
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import posix1e

from common import STAMP_FORMAT, Interrupted, NotWhole, Stop, codename_of, fail, text_of, visible
from folders import hold, lock_folder, made_trusted, trusted
from sandbox import user_namespaces

PROGRESS = 15  # seconds at most between two lines while a root is made
STOPPING = 5  # seconds a tool is given to stop when asked
SIZE_MB = 650  # what a root of this project takes, about
PRIVATE = "private"  # the roots' own folder in the roots folder, the owner's alone
NAME = r"[a-z0-9][a-z0-9-]*"  # a root's name
RECORDS = (".record", ".recipe", ".files", ".mirrors")  # a root's record, and earlier versions' three

class Lacking(Exception):
    """The packages, "PACKAGE VERSION", that the mirrors lack."""

@dataclasses.dataclass
class Root:
    name: str
    folder: str  # the caller's roots folder
    as_root: bool
    environ: dict  # the caller's, with LC_ALL=C: the tools' words are read

    @property
    def path(self):
        return os.path.join(self.folder, PRIVATE, self.name)

    @property
    def legacy(self):  # where earlier versions kept it, in other users' reach
        return os.path.join(self.folder, self.name)

def private(root):
    """The roots' folder made, or made again, the caller's alone (mode 700), as made_trusted walks it: a root's device
    nodes and its folders that all may write (tmp) are then no other user's, also while it is made. A user's subordinate
    root, which owns the root's files, may pass through it (an ACL entry); no one else, not even apt's _apt, which then
    downloads the packages as the caller. Where it was open to more, that is said."""
    there = os.path.isdir(os.path.dirname(root.path))
    path = made_trusted(os.path.dirname(root.path), "the roots' private folder")
    passing = [] if root.as_root else [f"u:{subordinate_ids()[0].group(1)}:--x", "m::--x"]
    alone = posix1e.ACL(text=",".join(["u::rwx", "g::---", "o::---", *passing]))
    if str(posix1e.ACL(file=path)) != str(alone) or str(posix1e.ACL(filedef=path)):  # what it holds, what it gives
        if there:
            print(f"{root.name}: {visible(path)} was open to others: closed again", file=sys.stderr)
        alone.applyto(path)
        posix1e.delete_default(path)

def subordinate_ids():
    """The caller's lines of /etc/subuid and /etc/subgid, each a match whose group 1 is its first id, else None."""
    user = pwd.getpwuid(os.geteuid()).pw_name
    return [re.search(rf"^(?:{re.escape(user)}|{id}):([0-9]+):", text_of(path), re.M) for path, id in
            (("/etc/subuid", os.geteuid()), ("/etc/subgid", os.getegid()))]

def apt_said(log, suite):
    """What only apt's and mmdebstrap's words in LOG say: the "PACKAGE VERSION" the mirrors lack, whether
    SUITE-security's index failed, and the first error (else the last line)."""
    first = re.search(r"^E:.*$", log, re.M)
    lacked = re.findall(r"^E: Version '(.*)' for '(.*)' was not found$", log, re.M)
    return ([f"{package} {version}" for version, package in lacked],
            bool(re.search(rf"Failed to fetch .*{re.escape(suite)}-security", log)),
            first.group(0) if first else (log.splitlines() or [""])[-1])

def tool(root, command, owned=False, doing=None, **options):
    """COMMAND's run, its output taken; OWNED: as the owner of the root's files (a user's subordinate ids, mapped).
    DOING, where given, says what it does: a stop naming it where it fails."""
    prefix = ["mmdebstrap", "--unshare-helper"] if owned and not root.as_root else []
    done = subprocess.run(prefix + command, env=root.environ, stdout=options.pop("stdout", subprocess.PIPE), **options)
    if doing and done.returncode:
        fail(f"{root.name}: {doing} failed: {command[0]} ended with exit status {done.returncode}")
    return done

def bwrap(root):
    """bwrap's path, where it is there and user namespaces are on: what every sandbox of the root needs."""
    user_namespaces(root.as_root)
    need(root, "bwrap", "bubblewrap", "the sandbox of every command in a root")
    return shutil.which("bwrap", path=root.environ.get("PATH"))

def entries(root):
    """The root's top-level entries, which its sandbox shows at their paths below it."""
    return tuple(sorted(glob.glob(glob.escape(root.path) + "/*")))

def need(root, program, package, why):
    """PROGRAM is there, or how to get it."""
    if not shutil.which(program, path=root.environ.get("PATH")):
        fail(f"{program}, {why}, is missing", f"as root: apt-get install {package}")

def write(path, text):
    pathlib.Path(path).write_text(text, encoding="utf-8")

def remove(root, path):
    """PATH gone, where it is: the folder is the caller's, its contents the owner's."""
    if not os.path.exists(path):
        return
    if tool(root, ["find", path, "-xdev", "-mindepth", "1", "-delete"], owned=True, stdout=None).returncode:
        fail(f"{visible(path)} could not be removed")
    os.rmdir(path)

def installed(root, top):
    """The root TOP's packages, "PACKAGE=VERSION", in the order of their names."""
    rows = tool(root, ["dpkg-query", f"--admindir={top}/var/lib/dpkg", "-W", "-f",
                       "${db:Status-Status} ${Package} ${Version}\\n"], doing="listing its packages",
                text=True).stdout.splitlines()
    return [row.split(" ", 1)[1].replace(" ", "=") for row in sorted(rows) if row.startswith("installed ")]

def files_sum(root):
    """The sum of the root's files' names, kinds, modes, sizes and times: a change of contents or owner sets a change
    time, which cannot be set back."""
    listed = tool(root, ["find", root.path, "-xdev", "-printf", "%P %y %m %s %T@ %C@\\n"], owned=True,
                  stderr=subprocess.PIPE)
    if listed.returncode:
        said = listed.stderr[-1024:].decode("utf-8", "replace").strip().split("\n")[-1]
        fail(f"{root.name}: its files could not be listed: {visible(said)}", f"remove it: bash scripts/debian-root "
             f"remove {root.name}, then release")
    lines = sorted(filter(None, listed.stdout.split(b"\n")))
    return hashlib.sha256(b"".join(line + b"\n" for line in lines)).hexdigest()

RECORD_END = "end"  # a root's record's last line: one without it was cut short

@dataclasses.dataclass(frozen=True)
class Record:
    """A root's one record, NAME.record, written and read here alone: the RECIPE it was made as ("SUITE ARCH
    PACKAGES"), the SUM of its files, when it was MADE (seconds since 1970, to the nanosecond), its SIZE in MB, and its
    MIRRORS ("made STAMP", then "SUITE MIRROR STAMP" a suite)."""
    recipe: str
    sum: str
    made: str
    size: str
    mirrors: tuple

    @classmethod
    def of(cls, path):
        """The record of the root at PATH, None where it has none whole."""
        lines = text_of(path + ".record").split("\n")
        if len(lines) < 5 or lines[-2:] != [RECORD_END, ""] or len(lines[1].split()) != 3 or not lines[2].startswith(
                "made "):
            return None
        return cls(lines[0], *lines[1].split(), tuple(lines[2:-2]))

    def write(self, path):
        """The record written whole as the root at PATH's in one step: beside it first, flushed, then renamed."""
        text = "\n".join([self.recipe, f"{self.sum} {self.made} {self.size}", *self.mirrors, RECORD_END, ""])
        with open(path + ".record.part", "w", encoding="utf-8") as part:
            part.write(text)
            part.flush()
            os.fsync(part.fileno())
        os.replace(path + ".record.part", path + ".record")
        folder = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)

def changed(root, walked=True):
    """Why the root is not whole and as made (its files WALKED and summed too), else None."""
    record = Record.of(root.path)
    if record is None:
        return f"{root.name}: not whole"
    if walked and files_sum(root) != record.sum:
        return f"{root.name}: its files changed since it was made"
    return None

@dataclasses.dataclass(frozen=True)
class Description:
    """A root as it is: its suite, architecture, packages ("PACKAGE=VERSION,..."), origin (dpkg's vendor), when it was
    made (STAMP) and from which mirrors ("SUITE MIRROR STAMP" each); as text, its one form, written here alone."""
    suite: str
    arch: str
    packages: str
    origin: str
    made: str
    mirrors: tuple

    def text(self):
        return "".join(f"{line}\n" for line in (f"{self.suite} {self.arch} {self.packages} {self.origin}",
                                                   f"made {self.made}", *self.mirrors))

def description(root):
    """The root as it is, read from its packages and records under the lock the caller holds: no walk of its files."""
    vendor = re.findall(r"^Vendor: (.*)$", text_of(f"{root.path}/etc/dpkg/origins/default"), re.M) or [""]
    made, *mirrors = Record.of(root.path).mirrors
    return Description(codename_of(root.path), arch_of(root.path), ",".join(installed(root, root.path)), vendor[0],
                       made.partition(" ")[2], tuple(mirrors))

def as_made(root):
    """The root's Description and its lock, held shared (open) for the caller to close, where the root is whole and its
    files as made, which are walked once; else a stop, NotWhole where it is missing or cut short."""
    private(root)
    lock_fd = lock(root, False)
    try:
        why = changed(root)
        if why:
            raise (NotWhole if why.endswith("not whole") else Stop)(
                f"{why} at {visible(root.path)}", f"make it (anew): bash scripts/debian-root remove {root.name}, then"
                " release")
        return description(root), lock_fd
    except BaseException:
        os.close(lock_fd)
        raise

def described(root):
    """The root's Description, as as_made gives it, its lock let go."""
    found, lock_fd = as_made(root)
    os.close(lock_fd)
    return found

def arch_of(top):
    return (text_of(f"{top}/var/lib/dpkg/arch").splitlines() or [""])[0]

def lock(root, exclusive):
    """The root's lock, held while its descriptor is open, which no other user can open: no root in use is remade."""
    return hold(os.path.join(lock_folder(root.environ), root.name), exclusive, wait=True)

def ready(root):
    """Stops where what the root needs, and no package brings, is missing: user namespaces, subordinate ids, room."""
    user_namespaces(root.as_root)
    user = pwd.getpwuid(os.geteuid()).pw_name
    if not root.as_root and not all(subordinate_ids()):
        fail(f"{user} has no subordinate ids (/etc/subuid, /etc/subgid), which own a root made by an ordinary user",
             f"as root: usermod --add-subuids 100000-165535 --add-subgids 100000-165535 {user} (adduser gives some)")
    lock_folder(root.environ)
    # Those ids make the root, so they must reach its folder, also below a home of mode 700 (adduser's).
    if not root.as_root and tool(root, ["test", "-x", root.folder], owned=True, stderr=subprocess.DEVNULL).returncode:
        fail(f"{user}'s subordinate ids cannot reach {visible(root.folder)}: a folder above it is closed to others",
             "set EEP2HEX_ROOTS to a folder they reach, or open the folders above to others (chmod o+x)")
    if Record.of(root.path) is None:
        room(root)
    private(root)
    for name in root_names(root.folder, (".recipe", ".part")):  # roots an earlier version left in others' reach
        earlier = dataclasses.replace(root, name=name)
        lock_fd = lock(earlier, True)
        try:
            removed_legacy(earlier)
        finally:
            os.close(lock_fd)

def room(root):
    free = os.statvfs(root.folder)
    free = -(-free.f_bavail * free.f_frsize // (1 << 20))
    if free < 2048:
        fail(f"no room on the disk for the {root.name} root: {free} MB free, 2048 MB needed",
             "free some room, or set EEP2HEX_ROOTS to a folder on a disk with room")

def runs_32bit_code(root):
    """Whether a 32-bit x86 program, exit7.s beside this, runs here."""
    with tempfile.TemporaryDirectory(dir=root.environ["TMPDIR"]) as probe:  # where no other user can swap exit7
        steps = [["as", "--32", "-o", f"{probe}/exit7.o", os.path.join(os.path.dirname(__file__), "exit7.s")],
                 ["ld", "-m", "elf_i386", "-o", f"{probe}/exit7", f"{probe}/exit7.o"]]
        try:
            return all(subprocess.run(step).returncode == 0 for step in steps) and subprocess.run(
                [f"{probe}/exit7"], stderr=subprocess.DEVNULL).returncode == 7
        except OSError:
            return False

def host_sources(root, suite):
    """The host's mirrors to try, as sources.list lines: SUITE, SUITE-updates and SUITE-security, then without it."""
    mirrors = dict(line.split(" ", 1) for line in sorted(set(tool(root, [
        "apt-get", "indextargets", "--format", "$(RELEASE) $(REPO_URI)", "Identifier: Packages"],
        doing="reading the host's package sources", text=True)
        .stdout.splitlines())) if " " in line)
    host = codename_of()
    if host not in mirrors:
        fail(f"the host's package sources have no mirror of {host}",
             "add a Debian mirror to the host's package sources")
    security = mirrors.get(f"{host}-security")
    main = [f"deb {mirrors[host]} {suite} main", f"deb {mirrors[host]} {suite}-updates main"]
    return [main + [f"deb {security} {suite}-security main"], main] if security else [main]

def mirrors_of(root, part, suite, sources):
    """"made STAMP", then "SUITE MIRROR STAMP" a source, from PART's Release files, then removed as mmdebstrap would."""
    lists = f"{part}/var/lib/apt/lists"
    releases = [text_of(path) for path in sorted(glob.glob(glob.escape(lists) + "/*Release"))]
    lines = [time.strftime(f"made {STAMP_FORMAT}", time.gmtime())]
    for line in sources:
        kind, url, source_suite = (re.sub(r"\[.*\] ", "", line, count=1).split() + ["", "", ""])[:3]
        url, source_suite = (url, source_suite) if kind == "deb" else (kind, suite)
        named = rf"(?m)^(Codename|Suite): {re.escape(source_suite)}$"
        release = next((text for text in releases if re.search(named, text)), "")
        date = re.search(r"(?m)^Date: (.*)$", release) or fail(f"no Release file of {source_suite} in {visible(lists)}")
        lines.append(f"{source_suite} {url} {email.utils.parsedate_to_datetime(date.group(1)).strftime(STAMP_FORMAT)}")
    tool(root, ["find", lists, "-mindepth", "1", "-maxdepth", "1", "-type", "f", "!", "-name", "lock", "-delete"],
         owned=True, doing="removing its package lists")
    return tuple(lines)

def unlike(given, holds):
    """How the packages HOLDS differ from those GIVEN, in any order: "missing:P=V" each, then "extra:P=V" each."""
    return " ".join([f"missing:{package}" for package in sorted(set(given) - set(holds))]
                    + [f"extra:{package}" for package in sorted(set(holds) - set(given))])

def recipe_of(root):
    """The recipe the root's record names, "" where it has none whole."""
    return getattr(Record.of(root.path), "recipe", "")

def make(root, suite, arch, packages, sources):
    """The root "SUITE ARCH PACKAGES" (each PACKAGE or PACKAGE=VERSION: then exactly those) made from SOURCES, else
    the host's mirrors, unless there, whole and as asked: what was done, and the root's lock held shared (open) for the
    caller to close, under which it stays as made. Its lock: shared to look, exclusive to make."""
    recipe = f"{suite} {arch} {packages}"
    while True:
        for exclusive in (False, True):
            lock_fd = lock(root, exclusive)
            try:
                why = changed(root) if recipe_of(root) == recipe else ""
                if why is None or exclusive:
                    said = made_anew(root, why, suite, arch, packages, sources) if why is not None else (
                        f"{root.name}: reused {visible(root.path)}")
                    record = Record.of(root.path)
                    fcntl.flock(lock_fd, fcntl.LOCK_SH)  # shared: another may remake it as it is let go, so looked at
                    if Record.of(root.path) == record:
                        return said, lock_fd
            except BaseException:
                os.close(lock_fd)
                raise
            os.close(lock_fd)

def streamed(root, command, log, part):
    """COMMAND's exit status, its output kept in the file LOG and its stages said as they come (mmdebstrap's "I: "
    lines), with a line at least every PROGRESS seconds of how far it is; stopped (and waited for) where this is."""
    started = said = time.monotonic()
    stage, rest = "starting", b""
    with open(log, "wb") as kept, subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                                   env=root.environ, start_new_session=True) as child:
        try:
            while True:
                if time.monotonic() >= said + PROGRESS:
                    said = time.monotonic()
                    print(f"{root.name}: {stage} ({progress_of(part)}{int(said - started)} s so far)", file=sys.stderr,
                          flush=True)
                if not select.select([child.stdout], [], [], max(said + PROGRESS - time.monotonic(), 0))[0]:
                    continue
                chunk = os.read(child.stdout.fileno(), 65536)
                if not chunk:
                    return child.wait()
                kept.write(chunk)
                *lines, rest = (rest + chunk).split(b"\n")
                for line in (line for line in lines if line.startswith(b"I: ")):
                    stage, said = visible(line[3:].decode("utf-8", "replace")), time.monotonic()
                    print(f"{root.name}: {stage}", file=sys.stderr, flush=True)
        except BaseException:
            stopped(child, root.as_root)
            raise

def stopped(child, killed):
    """CHILD stopped with every process of its session, those of the namespaces it made too: KILLED at once (root's
    mmdebstrap runs under unshare --fork, which holds SIGTERM off), else asked to stop and killed where it does not
    within STOPPING seconds. A process left would go on writing into the root that is to be removed."""
    if not killed:
        signalled(child, signal.SIGTERM)
        try:
            child.wait(STOPPING)
        except subprocess.TimeoutExpired:
            pass
    signalled(child, signal.SIGKILL)
    child.wait()

def signalled(child, number):
    """Signal NUMBER sent to the session CHILD leads, where any of it is left."""
    try:
        os.killpg(child.pid, number)
    except ProcessLookupError:
        pass

def progress_of(part):
    """How many packages the root PART holds downloaded, where that can be read, as "N packages downloaded, "."""
    try:
        downloaded = os.listdir(f"{part}/var/cache/apt/archives")
        return f"{sum(name.endswith('.deb') for name in downloaded)} packages downloaded, "
    except OSError:
        return ""

def made_from(root, run, tries, suite, arch):
    """The root made at NAME.part by RUN, from the first of TRIES (sources.list lines) whose indexes download whole;
    the sources it was made from. What is made of it goes where it fails, or is stopped."""
    part, log = root.path + ".part", root.path + ".log"
    for sources in tries:
        try:
            if not streamed(root, run + sources, log, part):
                return sources
        except (Interrupted, KeyboardInterrupt):
            print(f"{root.name}: stopped while it was made; what was made of it is removed", file=sys.stderr)
            remove(root, part)
            raise
        lacked, index_failed, error = apt_said(text_of(log), suite)
        remove(root, part)
        if sources is tries[-1] or not index_failed:
            if lacked:  # printed, "PACKAGE VERSION", with exit status 3
                raise Lacking(lacked)
            fail(f"the {root.name} root could not be made: {error}", f"see {visible(log)}")
        print(f"{root.name}: {suite}-security left out, its {arch} index does not download whole", file=sys.stderr)
    return tries[-1]

def made_anew(root, why, suite, arch, packages, sources):
    started = time.monotonic()
    print(f"{root.name}: made at {visible(root.path)}: about {SIZE_MB} MB, a minute or more", file=sys.stderr,
          flush=True)
    need(root, "mmdebstrap", "mmdebstrap", f"which makes the {root.name} root")
    need(root, "bwrap", "bubblewrap", "the sandbox of every command in a root")
    if not root.as_root:
        need(root, "newuidmap", "uidmap", "which maps a user's subordinate ids")
    if why:
        print(f"{why}, so it is made anew", file=sys.stderr)
    if arch == "i386" and not runs_32bit_code(root):
        fail("this machine does not run 32-bit x86 code")
    room(root)
    tries = [sources] if sources else host_sources(root, suite)
    part = root.path + ".part"
    exact = all("=" in package for package in packages.split(","))  # PACKAGE=VERSION each: those, and no others
    run = ["mmdebstrap", "--mode=unshare"]
    if root.as_root:  # in mount and PID namespaces of its own, so no mount outlives it
        run = ["setpriv", "--pdeathsig", "KILL", "unshare", "--mount", "--propagation", "private", "--pid", "--fork",
               "--kill-child", "--mount-proc", "mmdebstrap", "--mode=root"]
    run += [f"--arch={arch}", f"--variant={'custom' if exact else 'essential'}", f"--include={packages}",
            "--skip=check/qemu,cleanup/apt/lists", suite, part]
    # A root cut short goes now; the one it replaces, once the new one is whole.
    remove(root, part)
    with tempfile.TemporaryDirectory(dir=root.environ["TMPDIR"]) as own:
        # mmdebstrap's own temporary files (its gpg home) in a folder that goes however it ends
        sources = made_from(dataclasses.replace(root, environ={**root.environ, "TMPDIR": own}), run, tries, suite, arch)
    try:
        mirrors, holds = mirrors_of(root, part, suite, sources), installed(root, part)
        differs = unlike(packages.split(","), holds)
        if differs and exact:
            fail(f"{root.name}: the root made is not the list given: {differs}", "check the mirrors given")
        without_devices(root, part)
        unlink(*(root.path + end for end in RECORDS))
        remove(root, root.path)
    except BaseException:  # a remake that fails leaves nothing half made
        remove(root, part)
        raise
    os.rename(part, root.path)
    size = tool(root, ["du", "-sm", root.path], owned=True, doing="sizing it", text=True).stdout.split("\t")[0]
    now = time.time_ns()
    Record(f"{suite} {arch} {packages}", files_sum(root), f"{now // 10**9}.{now % 10**9:09d}", size, mirrors).write(
        root.path)
    return (f"{root.name}: made {visible(root.path)} in {int(time.monotonic() - started)} s, {size} MB,"
            f" {len(holds)} packages")

def without_devices(root, top):
    """The device nodes mmdebstrap made in the root TOP removed: every sandbox has a /dev of its own, and a node of the
    host's devices is a door to them for whoever reaches it."""
    tool(root, ["find", top, "-xdev", "(", "-type", "b", "-o", "-type", "c", ")", "-delete"], owned=True,
         doing="removing its device nodes")

def removed_legacy(root):
    """The root and its records where earlier versions kept them, in the roots folder itself, removed: in other users'
    reach, they are no longer used."""
    if any(os.path.lexists(root.legacy + end) for end in ("", ".part", ".recipe")):
        remove(root, root.legacy + ".part")
        remove(root, root.legacy)
        unlink(*(root.legacy + end for end in (".log", ".lock", *RECORDS)), os.path.join(lock_folder(root.environ),
                                                                                          root.name))
        print(f"{root.name}: removed where an earlier version kept it, {visible(root.legacy)}", file=sys.stderr)

def keep(root, folder):
    """The root's packages (by the host's apt) kept in FOLDER/pool and indexed, as Debian's snapshot archive lays
    them out, at FOLDER/archive/debian[-security]/STAMP/: EEP2HEX_SNAPSHOT='[trusted=yes] copy://FOLDER'."""
    found, _ = as_made(root)  # its lock held while this runs
    folder, arch, made = made_trusted(os.path.abspath(folder), "the folder"), found.arch, found.made
    suite = recipe_of(root).split(" ")[0]  # as asked, as the mirrors' lines name it
    need(root, "apt-ftparchive", "apt-utils", "which indexes the packages kept")
    packages, pool = found.packages.split(","), f"{folder}/pool"
    if text_of(f"{pool}/.packages").rstrip("\n") != "\n".join(packages):
        shutil.rmtree(pool, ignore_errors=True)
        os.makedirs(pool)
        log = f"{folder}/download.log"
        with open(log, "wb") as out:
            done = tool(root, ["apt-get", "download", "-q", *packages], cwd=pool, stdout=out, stderr=subprocess.STDOUT)
        if done.returncode:
            fail(f"the host's mirrors no longer hold every package of {root.name}: {apt_said(text_of(log), suite)[2]}",
                 f"keep a root's packages soon after it is made; see {visible(log)}")
        write(f"{pool}/.packages", "\n".join(packages) + "\n")
    for line in found.mirrors:
        source_suite = line.split(" ")[0]
        at = f"{folder}/archive/debian{'-security' if source_suite.endswith('-security') else ''}/{made}"
        dists = f"dists/{source_suite}"
        os.makedirs(f"{at}/{dists}/main/binary-{arch}", exist_ok=True)
        unlink(f"{at}/pool")
        os.symlink(pool, f"{at}/pool")
        listed = ["apt-ftparchive", "packages", "pool"] if source_suite == suite else ["true"]  # empty for other suites
        released = ["apt-ftparchive", "-o", f"APT::FTPArchive::Release::Suite={source_suite}", "release", dists]
        for command, index in ((listed, f"{dists}/main/binary-{arch}/Packages"), (released, f"{dists}/Release")):
            done = tool(root, command, cwd=at)  # its output, written once it ran well
            if done.returncode:
                fail(f"{command[0]} could not index {visible(at)}")
            pathlib.Path(at, index).write_bytes(done.stdout)
    return f"{root.name}: its packages kept in {visible(folder)}, at {made}"

def made_when(root):
    """When the root was made (seconds since 1970), and its size in MB."""
    if changed(root):
        fail(f"no whole {root.name} root at {visible(root.path)}", "make it first")
    record = Record.of(root.path)
    return f"{record.made} {record.size}"

def removed(root):
    """The root removed, with its records and its lock; what was removed."""
    if not any(os.path.lexists(path + end) for end in ("", ".part", ".record", ".recipe") for path in (root.path,
                                                                                                       root.legacy)):
        if trusted(root.folder):
            unlink(root.path + ".log", root.path + ".lock", os.path.join(root.folder, "locks", root.name))
        there = root_names(os.path.dirname(root.path))
        fail(f"no {root.name} root at {visible(root.path)}: nothing removed", "give the name of one there: "
             + ", ".join(map(visible, there)) if there else f"there are no roots in {visible(root.folder)}")
    lock(root, True)
    size = getattr(Record.of(root.path), "size", "?")
    unlink(root.path + ".record")  # not whole from here on, should the removal be cut short
    remove(root, root.path + ".part")
    remove(root, root.path)
    unlink(*(root.path + end for end in (".log", ".lock", *RECORDS)), os.path.join(lock_folder(root.environ), root.name))
    removed_legacy(root)
    return f"removed the {root.name} root at {visible(root.path)} ({size} MB)"

def unlink(*paths):
    for path in paths:
        if os.path.lexists(path):
            os.remove(path)

def root_names(folder, ends=(".record", ".recipe")):
    """The names of the roots in FOLDER, each told by NAME and one of ENDS (its record; an earlier version's recipe, or
    a root it cut short); only names of a root's form, as this and every earlier version named its roots."""
    entries = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted({name for name, end in map(os.path.splitext, entries) if end in ends and re.fullmatch(NAME, name)})

def listing(folder):
    """The roots in FOLDER: each one's name, size, when it was made, path; those an earlier version left."""
    lines, inside = [], os.path.join(folder, PRIVATE)
    for path in (os.path.join(inside, name) for name in root_names(inside)):
        record = Record.of(path) or Record("", "", "0", "?", ())
        at = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(int(record.made.split(".")[0])))
        lines.append(f"{os.path.basename(path)}: {record.size} MB, made {at}, at {visible(path)}")
    for name in root_names(folder, (".recipe", ".part")):
        lines.append(f"{name}: left by an earlier version in other users' reach, at "
                     f"{visible(os.path.join(folder, name))}; the next release removes it")
    for part in sorted(glob.glob(glob.escape(inside) + "/*.part")):  # a root cut short, which remove takes
        sized = subprocess.run(["du", "-sm", part], capture_output=True, text=True)
        size = sized.stdout.split("\t")[0] if sized.returncode == 0 else "?"
        name = os.path.basename(part)[:-len(".part")]
        lines.append(f"{name}: cut short while made, {size} MB, at {visible(part)}; bash scripts/debian-root remove"
                     f" {name}")
    return "\n".join(lines) or f"no roots in {visible(folder)}"
