"""The release verbs' shared steps: a release's identity and folder, its commit exported, its root, its release step."""
import contextlib
import dataclasses
import errno
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys

import folders
import roots
import sandbox
import signing
from buildinfo import root_environment, sum_of_file
from common import (NotWhole, Stop, codename_of, fail, names, read_given, said, version_of,
                    visible)

BUILD_ROOT, BUILD_ROOT_PACKAGES = "build-root", "g++-mingw-w64-i686-win32,cmake,make,osslsigncode"
PACKAGE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(PACKAGE))  # the checkout
HINT_CHECK = "build the same commit with bash scripts/check to see why"
REASON_CAP = 240  # characters of a tool's reason shown, its end kept
CA_CAP = 16 << 20  # a CA bundle: Debian's whole ca-certificates.crt is about 200 KiB

@dataclasses.dataclass(frozen=True)
class Release:
    """One release, made whole by working: its folder as named and held (a Held), its work folder, the sandbox's bounds,
    the caller's environment, and its identity, fixed once from its commit."""
    folder: str
    held: folders.Held
    work: str
    limits: dict
    environ: dict
    commit: str
    version: str
    sde: str
    names: dict  # its files' names, by part

@dataclasses.dataclass(frozen=True)
class Prepared:
    """A release made ready to build: the root it builds in, as it is (held until the release ends), and the bytes its
    export holds in the work folder, which count against the build's room."""
    root: roots.Root
    described: roots.Description
    exported: int

def git(*args):
    """git ARGS in the checkout, its replacements of objects ignored: the release is the commit's own objects."""
    return subprocess.run(["git", "--no-replace-objects", "-C", SOURCE, *args], capture_output=True, text=True)

def root_of(name, environ):
    """The caller's root NAME; the tools that make it are read in C, their temporary files kept in the roots folder."""
    return roots.Root(name, folders.roots_folder(environ), os.geteuid() == 0,
                      {**folders.host_environ(environ), "LC_ALL": "C"})

def folder_of(given, environ):
    """The release's folder (build/win32), as named, and the folders on the way to it that are to be made, nearest
    first: a folder or a path for one, in no other user's reach and not in the roots folder, writable, 1 MB free."""
    folder = at = os.path.abspath(given or f"{SOURCE}/build/win32")
    while not os.path.lexists(at):
        at = os.path.dirname(at)
    if not os.path.isdir(at):
        fail(f"{visible(at)} is a file, where the folder {visible(folder)} would be",
             "give a folder, or a path where one can be made")
    found = folders.held(at, "the folder", named=folder, ahead=at != folder)
    walked = os.path.join(os.readlink(f"/proc/self/fd/{found.fd}"), os.path.relpath(folder, at))
    found.close()
    roots_at = folders.roots_folder(environ)
    if in_folder(walked, roots_at):
        fail(f"the folder {visible(folder)} is in the roots folder {visible(roots_at)}, which the tooling keeps for"
             " itself", "give a folder outside it")
    if not os.access(at, os.W_OK | os.X_OK):
        fail(f"{pwd.getpwuid(os.geteuid()).pw_name} cannot write into {visible(at)}", "give a folder you can write into")
    if shutil.disk_usage(at).free < 1 << 20:
        fail(f"no room for a release in {visible(at)}: less than 1 MB free", "free some room, or give another folder")
    made, path = [], folder
    while path != at:
        made.append(path)
        path = os.path.dirname(path)
    return folder, made

def in_folder(path, folder):
    """Whether PATH (as walked, no link in it) is FOLDER or below it, by the folders themselves: a bind mount of FOLDER
    is it too."""
    if not os.path.exists(folder):
        return False
    found = os.stat(folder)
    while True:
        if os.path.exists(path) and os.path.samestat(os.stat(path), found):
            return True
        if path == os.path.dirname(path):
            return False
        path = os.path.dirname(path)

def tree_size(git_dir, commit, environment):
    """The bytes the commit's tree takes exported (each entry at its size, and at least an inode and a block), as the
    repository GIT_DIR's objects give it, read as a stream; and the .gitattributes it holds."""
    lister = subprocess.Popen(["git", f"--git-dir={git_dir}", "ls-tree", "-r", "-t", "-l", "-z", commit],
                              stdout=subprocess.PIPE, env=environment)
    size, attributes, rest = 0, [], b""
    while chunk := lister.stdout.read(65536):
        *entries, rest = (rest + chunk).split(b"\0")
        for entry in entries:  # "MODE TYPE OBJECT SIZE\tPATH", SIZE "-" for a folder
            fields, _, path = entry.partition(b"\t")
            length = fields.split()[-1]
            size += max(int(length) if length.isdigit() else 0, sandbox.ENTRY_COST)
            attributes += [visible(os.fsdecode(path))] if os.path.basename(path) == b".gitattributes" else []
    if lister.wait():
        fail(f"commit {commit} could not be listed", HINT_CHECK)
    return size, " ".join(attributes[:8])

def export(release, path):
    """The commit, exported from a bare repository without git config that borrows this one's objects (and none of its
    replacements), once its tree, so read, is known to fit the space bound; a .gitattributes, which would change the
    export, is refused. PATH: where the host's tools are. The bytes it takes, so read."""
    bare, space = f"{release.work}/git", release.limits["space"]
    environment = {"PATH": path, "HOME": "/nonexistent", "GIT_CONFIG_NOSYSTEM": "1", "GIT_NO_REPLACE_OBJECTS": "1"}
    subprocess.run(["git", "init", "-q", "--bare", bare], env=environment, check=True)
    found = git("rev-parse", "--path-format=absolute", "--git-common-dir")
    if found.returncode:
        fail(f"{SOURCE}'s repository could not be found: {visible(found.stderr.strip())}", HINT_CHECK)
    objects = found.stdout.strip()
    pathlib.Path(f"{bare}/objects/info/alternates").write_text(f"{objects}/objects\n", encoding="utf-8")
    size, attributes = tree_size(bare, release.commit, environment)
    if size > space * sandbox.MIB:
        fail(f"commit {release.commit} takes {-(-size // sandbox.MIB)} MiB exported, more than the space bound"
             f" of {space} MiB", "a build of this project needs far less, so a commit that reaches a bound deserves a"
             " look; to raise this one: EEP2HEX_LIMIT_SPACE=MIB")
    if attributes:
        fail(f"commit {release.commit} holds {attributes}, which would make its export differ from its files",
             f"move what it says into the build (CMakeLists.txt), and remove {attributes}")
    # Modes as the commit gives them, whatever the caller's umask; tar sees none of the caller's TAR_OPTIONS.
    archive = subprocess.Popen(["git", "-c", "tar.umask=0022", f"--git-dir={bare}", "archive", release.commit],
                               stdout=subprocess.PIPE, env={**environment, "GIT_ATTR_NOSYSTEM": "1"})
    unpacked = subprocess.run(["tar", "-x", "--same-permissions", "-C", f"{release.work}/src"], stdin=archive.stdout,
                              env=environment, stderr=subprocess.PIPE)
    archive.stdout.close()
    if archive.wait() or unpacked.returncode:
        fail(f"commit {release.commit} could not be exported: {tar_reason(unpacked.stderr)}",
             "the commit's files cannot be laid out as it names them, as tar says: look for what in the commit made "
             "that")
    return size

def tar_reason(said):
    """tar's first line of its words SAID, its first error, which names the cause (its last only sums them up); its
    end, where the path it names is long."""
    reason = visible((said.decode("utf-8", "replace").splitlines() or [""])[0])
    return reason if len(reason) <= REASON_CAP else f"tar: ...{reason[-REASON_CAP:]}"

@contextlib.contextmanager
def prepared(release, wanted=None, mirrors=(), deps="release", missing_hint=None):
    """The release made ready to build, as Prepared: its root chosen, what it needs installed, its commit exported, its
    plan said, and its root made or reused, then held (its lock) until this ends."""
    with contextlib.ExitStack() as held:
        root, make, found = chosen_root(release, wanted, mirrors)
        if found:
            held.callback(os.close, found[1])
        if subprocess.run(["bash", f"{SOURCE}/scripts/deps", deps]).returncode:
            fail(f"what a release needs could not be installed (bash scripts/deps {deps})", "see its words above")
        exported = export(release, release.environ.get("PATH", os.defpath))
        say_plan(release, root, make)
        if make is None:
            print(f"{root.name}: reused {visible(root.path)}", flush=True)
            described = found[0]
        else:
            held.callback(os.close, made_root(root, make, mirrors, missing_hint))
            described = roots.description(root)
        what = BUILD_ROOT_PACKAGES if root.name == BUILD_ROOT else f"{len(described.packages.split(','))} packages " \
            "of exact versions"
        print(f"release: builds in the root {root.name} ({described.suite} {described.arch}: {what}) at "
              f"{visible(root.path)}", flush=True)
        yield Prepared(root, described, exported)

def chosen_root(release, wanted, mirrors):
    """The release's root: the build root, unless WANTED ("SUITE", "ARCH", "PACKAGE=VERSION,...") asks for versions it
    does not hold as made: rebuild-root. What to make it of ("SUITE", "ARCH", "PACKAGES", SOURCES), or None where it is
    the build root as made, holding WANTED: then it as it is and its lock, held; else None."""
    root = root_of(BUILD_ROOT, release.environ)
    if not wanted:
        return root, (codename_of(), "amd64", BUILD_ROOT_PACKAGES, []), None
    try:
        found, lock_fd = roots.as_made(root)
        if (found.suite, found.arch, found.packages) == tuple(wanted):
            return root, None, (found, lock_fd)
        os.close(lock_fd)
    except NotWhole:
        pass
    except Stop as stop:  # why a build root that is there is not used
        said(stop, "release")
    root = root_of("rebuild-root", release.environ)
    roots.ready(root)
    return root, (*wanted, list(mirrors)), None

def say_plan(release, root, make):
    """What the release does, under which bounds, and whether its ROOT is made first (as MAKE asks); a warning where
    the checkout differs from the commit released."""
    limits, (processes, memory) = release.limits, sandbox.in_all(release.limits)
    print(f"release: eep2hex {release.version} at commit {release.commit}, SOURCE_DATE_EPOCH={release.sde}, into "
          f"{visible(release.folder)}; the build bounded to {processes}, {limits['memory']} MiB of memory a process "
          f"and {memory}, {limits['space']} MiB written, {limits['time']} s and {limits['silence']} s without output" + (
              "" if not make or roots.recipe_of(root) == " ".join(make[:3]) else
              f"; the root {root.name} is made first: about {roots.SIZE_MB} MB, a minute or more"), flush=True)
    if release.commit == git("rev-parse", "HEAD").stdout.strip():
        status = git("status", "--porcelain", "--untracked-files=no")
        changed = [line[3:] for line in status.stdout.splitlines()] if status.returncode == 0 else ["the checkout"]
        if changed:
            print(f"release: warning: {' '.join(changed)} differ from {release.commit}, the commit released",
                  file=sys.stderr, flush=True)

def made_root(root, make, mirrors, missing_hint):
    """ROOT made as MAKE asks, unless there as asked, what was done said: its lock, held."""
    try:
        done, lock_fd = roots.make(root, *make)
    except roots.Lacking as lacking:
        missing = ", ".join("{} (= {})".format(*line.split(" ", 1)) for line in lacking.args[0])
        fail(f"not on the mirrors{' given' if mirrors else ''}: {missing}", missing_hint or "give mirrors that have them"
             " with --mirror, one a suite, or --snapshot (docs/releases.md, \"Rebuilding a published release\")")
    print(done, flush=True)
    return lock_fd

def shown(log, most=4096, lines=5):
    """The last LINES lines (all: None) of a log the host opened, within its last MOST bytes, control characters
    shown."""
    with open(log, "rb") as text:
        text.seek(max(os.fstat(text.fileno()).st_size - most, 0))
        kept = text.read(most).rstrip(b"\n").split(b"\n")[-lines if lines else 0:]
    return "\n".join(visible(line.decode("utf-8", "surrogateescape")) for line in kept)

def release_in(release, ready, name, mode, attached="", ca="", built=0):
    """release-step MODE, the commit's only code that runs (build, or attach ATTACHED, in in/, leading to CA), in the
    sandbox of the READY release's root; its .exe and zip taken into NAME, the zip's sum made here. The bytes taken,
    which count against a later build's room, as those of the export and of files BUILT before do against this one's."""
    work, files, root = release.work, release.names, ready.root
    log, into = f"{work}/{name}.log", f"{work}/{name}"
    os.mkdir(into)
    if mode != "build":
        pathlib.Path(f"{work}/in/roots.pem").write_bytes(read_given("--ca", ca, CA_CAP, "a CA bundle file"))
    subprocess.run(["chmod", "-R", "a+rX", f"{work}/src", f"{work}/in"], check=True)  # root's sandbox ids own nothing
    room = release.limits["space"] * sandbox.MIB - ready.exported - built  # what the host holds counts against it
    steps = (("ro", f"{work}/src", "/src"), ("ro", f"{work}/in", "/in"), ("out",),
             *(("env", *pair) for pair in root_environment(release.sde).items()))
    with open(log, "wb") as output, folders.opened(into) as into_fd:
        request = sandbox.Request(root.path, roots.entries(root), steps,
                                  ("bash", "/src/scripts/libexec/release-step", mode, files["zip"]), release.limits,
                                  (files["exe"], files["zip"]), into_fd, max(room, 0), ready.described.arch == "i386")
        status, stopped, refused = dataclasses.astuple(in_sandbox(root, request, output.fileno()))
    if stopped:
        sandbox.stopped_by(stopped, "the build", release.limits)
    if refused:
        fail(f"the build left in place of its files what is no file, so nothing of it is used: {', '.join(refused)}; "
             f"its last lines: {shown(log)}", "a build makes only files: look for what in the commit made these")
    if status and mode != "build" and holds(log, lambda line: line == b"release-step: attaching\n"):
        signing.failed(f"{visible(attached)} not attached", shown(log, lines=None), ca,
                       "give with --ca the root certificate the maker published beside the release")
    if status:
        fail(f"the build failed: {shown(log)}", ("a call refused may be the sandbox's (docs/releases.md, \"What crosses"
             " the wall\"); " if holds(log, lambda line: b"Operation not permitted" in line) else "") + HINT_CHECK)
    for part in ("exe", "zip"):
        if not os.path.isfile(f"{into}/{files[part]}"):
            fail(f"the build left no {part}: {shown(log)}", HINT_CHECK)
    if mode != "build":
        shutil.copyfile(f"{work}/in/{files['sig']}", f"{into}/{files['sig']}")
    zipped = sum_of_file(f"{into}/{files['zip']}").split()[0]
    with open(f"{into}/{files['sums']}", "w", encoding="utf-8") as sums:
        sums.write(f"{zipped}  {files['zip']}\n")
    return sum(os.stat(f"{into}/{files[part]}").st_size for part in ("exe", "zip"))

def in_sandbox(root, request, output):
    """REQUEST run in a sandbox of ROOT, its output into OUTPUT: what Ran."""
    return sandbox.isolated(request, roots.bwrap(root), root.as_root, output)

def holds(log, matches):
    """Whether a line of the file LOG MATCHES, read a line at a time."""
    with open(log, "rb") as text:
        return any(matches(line) for line in text)

@contextlib.contextmanager
def working(given, environ, revision="HEAD", sde=None, limits=None):
    """A release of REVISION into GIVEN, checked, identified (SDE, else SOURCE_DATE_EPOCH, else the commit's time), held
    alone (a lock), a work folder made: the Release. Its end or stop (a signal too) undoes what exists of it: the lock
    let go, the folder let go and, with those on the way to it that it made, removed where still empty (nothing
    published), the work folder removed."""
    os.umask(0o022)  # the host's own folders as it means them, whatever the caller's umask: no group writes them
    limits, (folder, to_make) = limits or sandbox.limits(environ), folder_of(given, environ)
    commit = git("rev-parse", "-q", "--verify", f"{revision}^{{commit}}").stdout.strip()
    if not commit:
        fail(f"{SOURCE} holds no commit {revision}", "release from a clone of the repository")
    version = version_of(git("show", f"{commit}:src/version.h").stdout)
    sde = sde or environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct", commit).stdout.strip()
    if not re.fullmatch("[0-9]{1,12}", sde):
        fail(f"SOURCE_DATE_EPOCH={visible(sde)}: not a time in whole seconds since 1970",
             "give one, or leave it unset for the commit's time")
    files = names(version)
    with contextlib.ExitStack() as undone:
        roots.ready(root_of(BUILD_ROOT, environ))
        work = folders.work_folder(environ)
        # rm, not a walk of Python's own: an exported tree may be deeper than Python recurses
        undone.callback(subprocess.run, ["rm", "-rf", "--one-file-system", "--", work], check=False)
        os.mkdir(f"{work}/src")
        os.mkdir(f"{work}/in")
        undone.callback(removed_if_empty, [path for path in to_make if not os.path.isdir(path)])
        held = folders.held(folder, "the folder", make=True)
        undone.callback(held.close)
        found = os.fstat(held.fd)
        lock_fd = folders.hold(f"{folders.lock_folder(environ)}/folder-{found.st_dev}-{found.st_ino}")
        if lock_fd is None:
            fail(f"another release or rebuild is writing into {visible(folder)}",
                 "wait for it to end, or give another folder")
        undone.callback(os.close, lock_fd)
        yield Release(folder, held, work, limits, environ, commit, version, sde, files)

def removed_if_empty(made):
    """The folders MADE, nearest first, removed up to the first that is not empty: one a release was published into."""
    for path in made:
        try:
            os.rmdir(path)
        except OSError as error:
            if error.errno not in (errno.ENOTEMPTY, errno.ENOENT):  # one taken away meanwhile is gone as well
                raise
            return
