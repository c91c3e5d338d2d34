"""However a release stops once begun (a stop, a failed call, a signal), what it made is gone: its work folder, its
stage in the folder, the folder where it made it, its lock; a folder that was there keeps the last release."""
import os
import signal
import subprocess

import pytest

import build
import folders
import publish
import roots
import sandbox
from common import Stop, fail, stop_on_signals

SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
HELD, REMOVED, FORK = folders.held, build.removed_if_empty, os.fork


def forked_as(signalled):
    """os.fork, SIGTERM sent to this process once the child is made: as CPython's at-fork hooks run (logging's, which
    python-debian imports), which drop what a handler raises (SIGNALLED "hooked"), or just after them."""
    def fork():
        child = FORK()
        if child and signalled == "hooked":
            try:
                os.kill(os.getpid(), signal.SIGTERM)
            except Stop:  # as the hook's caller drops it
                pass
        elif child:
            sandbox.LIBC.kill(os.getpid(), signal.SIGTERM)  # taken at the next bytecode
        return child
    return fork


def stage_forked_as(signalled):
    """The sandbox's stage forked as forked_as says, its run waiting to be stopped."""
    return lambda mp: (mp.setattr(os, "fork", forked_as(signalled)),
                       mp.setattr(sandbox, "run", lambda *_: sandbox.time.sleep(30) or (0, None)))


def git_answering(version):
    """The checkout's git, answering for a commit whose src/version.h says VERSION."""
    def git(*args):
        said = {"rev-parse": "c" * 40, "show": f'#define EEP2HEX_VERSION "{version}"', "log": "0"}[args[0]]
        return subprocess.CompletedProcess(args, 0, said + "\n", "")
    return git


def failing_for(real, end):
    return lambda path, *args, **options: fail(f"{path}: refused") if str(path).endswith(end) else real(
        path, *args, **options)


def publishing_with_a_failed_flush(release, monkeypatch):
    """Three files placed in the folder, the second one's flush failing: a stage left, holding the first."""
    os.mkdir(f"{release.work}/release")
    for name in ("eep2hex.exe", "b", "c"):
        with open(f"{release.work}/release/{name}", "w") as file:
            file.write("new\n")
    flushed, real = [], os.fsync

    def fsync(fd):
        flushed.append(fd)
        if len(flushed) == 2:
            raise OSError(5, "Input/output error")
        real(fd)
    monkeypatch.setattr(os, "fsync", fsync)
    publish.place_in(release, f"{release.work}/release", ["eep2hex.exe", "b", "c"])


# (case, what stops the release: a stub in place, or what its body does)
STOPS = [
    ("a version that is no plain name", lambda mp: mp.setattr(build, "git", git_answering("1 0")), None),
    ("the build root not ready", lambda mp: mp.setattr(roots, "ready", lambda root: fail("not ready")), None),
    ("the export's folder not made", lambda mp: mp.setattr(os, "mkdir", failing_for(os.mkdir, "/src")), None),
    ("the inputs' folder not made", lambda mp: mp.setattr(os, "mkdir", failing_for(os.mkdir, "/in")), None),
    ("the folder in other users' reach", lambda mp: mp.setattr(folders, "held", lambda path, what, make=False, **more:
                                                               fail("reach") if make else HELD(path, what, **more)),
     None),
    ("another release writing into the folder", lambda mp: mp.setattr(folders, "hold", lambda *_, **__: None), None),
    ("a stop in the release", None, lambda release, mp: fail("the build failed")),
    ("a SIGTERM", None, lambda release, mp: os.kill(os.getpid(), signal.SIGTERM)),
    ("a SIGTERM, then a SIGINT as it is undone", lambda mp: mp.setattr(build, "removed_if_empty", lambda made: os.kill(
        os.getpid(), signal.SIGINT) or REMOVED(made)), lambda release, mp: os.kill(os.getpid(), signal.SIGTERM)),
    ("a flush failing while publishing", None, publishing_with_a_failed_flush),
    ("a SIGTERM as the sandbox's stage is forked", stage_forked_as("hooked"),
     lambda release, mp: sandbox.isolated(None, "bwrap", False, 1)),
    ("a SIGTERM just after the sandbox's stage is forked", stage_forked_as("after"),
     lambda release, mp: sandbox.isolated(None, "bwrap", False, 1)),
]


@pytest.fixture
def signals():
    """Signals taken as the tooling's way in takes them; the test's own handlers back afterwards."""
    saved = {number: signal.getsignal(number) for number in SIGNALS}
    stop_on_signals()
    yield
    for number, handler in saved.items():
        signal.signal(number, handler)


@pytest.mark.parametrize("there, made", [(True, "win32"), (False, "win32"), (False, "a/b/win32")],
                         ids=["a folder there", "a folder it makes", "folders it makes on the way"])
@pytest.mark.parametrize("case, stub, body", STOPS, ids=[row[0] for row in STOPS])
def test_a_stopped_release_leaves_nothing_it_made(tmp_path, monkeypatch, signals, there, made, case, stub, body):
    environ, folder = {"EEP2HEX_ROOTS": str(tmp_path / "roots"), "HOME": str(tmp_path)}, tmp_path / made
    if there:
        folder.mkdir()
        (folder / "eep2hex.exe").write_text("last release\n")
    monkeypatch.setattr(build, "git", git_answering("1.0"))
    monkeypatch.setattr(roots, "ready", lambda root: None)
    if stub:
        stub(monkeypatch)
    with pytest.raises((Stop, OSError)):
        with build.working(str(folder), environ) as release:
            (body or (lambda *_: None))(release, monkeypatch)
    monkeypatch.undo()
    work, locks = tmp_path / "roots" / "work", tmp_path / "roots" / "locks"
    assert not work.exists() or not os.listdir(work)
    assert (sorted(os.listdir(folder)) == ["eep2hex.exe"]) if there else not (tmp_path / made.split("/")[0]).exists()
    for lock in os.listdir(locks) if locks.exists() else ():
        taken = folders.hold(str(locks / lock))
        assert taken is not None, f"{lock} is still held"
        os.close(taken)
