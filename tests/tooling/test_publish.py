"""Publishing all or nothing: a release's files land in its folder together, over the last release's (its signature
gone where the new one has none), or, where a flush or a rename fails on the way, the release stops and, once what it
made is removed, the folder holds the last release as it was."""
import os
import stat

import pytest

import build
import folders
import publish
from common import names

FILES = names("1.0")
NEW = [FILES[part] for part in ("exe", "zip", "sums", "buildinfo")]  # an unsigned release, over a signed one


def contents(folder):
    return {name: ((folder / name).read_bytes(), stat.S_IMODE(os.lstat(folder / name).st_mode))
            for name in os.listdir(folder)}


def failing(real, at):
    """REAL, failing with an OSError at its call number AT."""
    calls = []

    def call(*args, **options):
        calls.append(args)
        if len(calls) == at:
            raise OSError(5, "Input/output error")
        return real(*args, **options)
    return call


@pytest.fixture
def release(tmp_path):
    """A signed release in the folder, the files of a new, unsigned one in the work folder."""
    folder, source = tmp_path / "win32", tmp_path / "work" / "release"
    folder.mkdir()
    source.mkdir(parents=True)
    for name in NEW + [FILES["sig"]]:
        (folder / name).write_bytes(b"last release's " + name.encode())
        os.chmod(folder / name, 0o644)
    for name in NEW:
        (source / name).write_bytes(b"new " + name.encode())
    made = build.Release(str(folder), folders.held(str(folder), "the folder"), str(tmp_path / "work"), {}, {},
                         "c" * 40, "1.0", "0", FILES)
    yield made
    made.held.close()


def test_a_release_lands_whole_its_signature_gone_where_it_has_none(release, tmp_path):
    publish.place_in(release, f"{release.work}/release", NEW, FILES["sig"])
    assert contents(tmp_path / "win32") == {name: (b"new " + name.encode(), 0o755 if name == FILES["exe"] else 0o644)
                                           for name in NEW}


# (case, the call that fails, its number: the staged files are flushed one by one, renamed, then the folder flushed;
# whether the folder is as it was, today)
FAILURES = [
    ("the first file's flush", "fsync", 1),
    ("the last file's flush", "fsync", len(NEW)),
    ("the folder's flush after the renames", "fsync", len(NEW) + 1),
    ("the first rename", "rename", 1),
    ("the second rename", "rename", 2),
    ("the last rename", "rename", len(NEW)),
]


@pytest.mark.parametrize("case, call, at", FAILURES, ids=[row[0] for row in FAILURES])
def test_a_publish_that_fails_midway_leaves_the_last_release_as_it_was(release, tmp_path, monkeypatch, case, call, at):
    before = contents(tmp_path / "win32")
    monkeypatch.setattr(os, call, failing(getattr(os, call), at))
    with pytest.raises(OSError):  # no success said
        publish.place_in(release, f"{release.work}/release", NEW, FILES["sig"])
    monkeypatch.undo()
    assert contents(tmp_path / "win32") == before
