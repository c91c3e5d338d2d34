"""A root is reused only where its recipe is the one asked for and its files are as made; else it is made anew, under
its lock held alone, told why where it was there but changed."""
import os
import signal

import pytest

import roots
from common import Interrupted

ASKED = ("bookworm", "amd64", "g++-mingw-w64-i686-win32,cmake")

# (case, the root's recipe (None: no root), why its files are not as made (None: they are), what is done: "reused",
# else the why the root made anew is told; whether another remakes it the moment its lock is shared again, and the
# locks taken)
REUSES = [
    ("the recipe asked for, its files as made", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n", None, "reused",
     False, [False]),
    ("another recipe", "bookworm amd64 g++-mingw-w64-i686-win32\n", None, "", False, [False, True]),
    ("another suite", "trixie amd64 g++-mingw-w64-i686-win32,cmake\n", None, "", False, [False, True]),
    ("its files changed", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n",
     "build-root: its files changed since it was made", "build-root: its files changed since it was made", False,
     [False, True]),
    ("not whole", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n", "build-root: not whole", "build-root: not whole",
     False, [False, True]),
    ("no root", None, "build-root: not whole", "", False, [False, True]),
    ("remade by another as its lock is shared again", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n", None,
     "reused", True, [False, True]),
]


@pytest.mark.parametrize("case, recipe, why, done, remade, locked", REUSES, ids=[row[0] for row in REUSES])
def test_a_root_is_reused_only_as_asked_and_as_made(tmp_path, monkeypatch, case, recipe, why, done, remade, locked):
    root, locks, made, shared = roots.Root("build-root", str(tmp_path), False, {}), [], [], []
    tmp_path = tmp_path / roots.PRIVATE
    tmp_path.mkdir()
    if recipe is not None:
        roots.Record(recipe.rstrip("\n"), "sum", "1.0", "650", ("made X",)).write(root.path)

    def shared_again(fd, how):
        shared.append(how)
        if remade and len(shared) == 1:
            roots.Record(recipe.rstrip("\n"), "another", "1.0", "650", ("made X",)).write(root.path)
    monkeypatch.setattr(roots, "lock", lambda root, exclusive: locks.append(exclusive) or os.open("/dev/null", 0))
    monkeypatch.setattr(roots, "changed", lambda root: why)
    monkeypatch.setattr(roots, "made_anew", lambda root, why, *asked: made.append((why, asked)) or "made")
    monkeypatch.setattr(roots.fcntl, "flock", shared_again)
    said, held = roots.make(root, *ASKED, [])
    os.close(held)
    assert said.startswith("build-root: reused") if done == "reused" else said == "made"
    assert made == ([] if done == "reused" else [(done, (*ASKED, []))])
    assert locks == locked  # made anew only under its lock held alone; looked at again where remade meanwhile


# (case, what of the root is being removed as a signal stops the removal)
CUTS = [("its part", ".part"), ("its files", "")]


@pytest.mark.parametrize("case, at", CUTS, ids=[row[0] for row in CUTS])
def test_a_root_whose_removal_was_cut_short_is_not_whole(tmp_path, monkeypatch, case, at):
    root = roots.Root("build-root", str(tmp_path), False, {})
    tmp_path = tmp_path / roots.PRIVATE
    tmp_path.mkdir()
    roots.Record(" ".join(ASKED), "sum", "1.0", "650", ("made X",)).write(root.path)

    def remove(root, path):
        if path == root.path + at:
            raise Interrupted(signal.SIGINT)
    monkeypatch.setattr(roots, "lock", lambda root, exclusive: os.open("/dev/null", 0))
    monkeypatch.setattr(roots, "remove", remove)
    with pytest.raises(Interrupted):
        roots.removed(root)
    assert roots.changed(root, walked=False) == "build-root: not whole"  # so made anew, never reused
