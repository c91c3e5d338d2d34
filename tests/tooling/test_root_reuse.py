"""A root is reused only where its recipe is the one asked for and its files are as made; else it is made anew, under
its lock held alone, told why where it was there but changed."""
import os

import pytest

import roots

ASKED = ("bookworm", "amd64", "g++-mingw-w64-i686-win32,cmake")

# (case, the root's recipe (None: no root), why its files are not as made (None: they are), what is done: "reused",
# else the why the root made anew is told)
REUSES = [
    ("the recipe asked for, its files as made", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n", None, "reused"),
    ("another recipe", "bookworm amd64 g++-mingw-w64-i686-win32\n", None, ""),
    ("another suite", "trixie amd64 g++-mingw-w64-i686-win32,cmake\n", None, ""),
    ("its files changed", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n",
     "build-root: its files changed since it was made", "build-root: its files changed since it was made"),
    ("not whole", "bookworm amd64 g++-mingw-w64-i686-win32,cmake\n", "build-root: not whole", "build-root: not whole"),
    ("no root", None, "build-root: not whole", ""),
]


@pytest.mark.parametrize("case, recipe, why, done", REUSES, ids=[row[0] for row in REUSES])
def test_a_root_is_reused_only_as_asked_and_as_made(tmp_path, monkeypatch, case, recipe, why, done):
    root, locks, made = roots.Root("build-root", str(tmp_path), False, {}), [], []
    if recipe is not None:
        (tmp_path / "build-root.recipe").write_text(recipe)
    monkeypatch.setattr(roots, "lock", lambda root, exclusive: locks.append(exclusive) or os.open("/dev/null", 0))
    monkeypatch.setattr(roots, "changed", lambda root: why)
    monkeypatch.setattr(roots, "made_anew", lambda root, why, *asked: made.append((why, asked)) or "made")
    said = roots.make(root, *ASKED, [])
    assert said.startswith("build-root: reused") if done == "reused" else said == "made"
    assert made == ([] if done == "reused" else [(done, (*ASKED, []))])
    assert locks == ([False] if done == "reused" else [False, True])  # made anew only under its lock held alone
