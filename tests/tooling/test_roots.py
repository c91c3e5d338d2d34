"""What only apt's and mmdebstrap's words say: the versions the mirrors lack, a security index that did not
download, the first error."""
import os
import pathlib

import pytest

import roots

# (case, mmdebstrap's log, the suite made, "PACKAGE VERSION" lacked, security's index failed, the error said)
LOGS = [
    ("a version lacked", "I: running apt-get update...\nE: Version '12.2.0-14' for 'g++-12' was not found\n",
     "bookworm", ["g++-12 12.2.0-14"], False, "E: Version '12.2.0-14' for 'g++-12' was not found"),
    ("two lacked, quotes in one", "E: Version '1:2.3' for 'make' was not found\nE: Version 'a'b' for 'x' was not found\n",
     "bookworm", ["make 1:2.3", "x a'b"], False, "E: Version '1:2.3' for 'make' was not found"),
    ("security's index cut short", "W: x\nE: Failed to fetch http://deb.debian.org/debian-security/dists/bookworm-security"
     "/main/binary-i386/Packages.xz  File has unexpected size\n", "bookworm", [], True,
     "E: Failed to fetch http://deb.debian.org/debian-security/dists/bookworm-security/main/binary-i386/Packages.xz"
     "  File has unexpected size"),
    ("another suite's security", "E: Failed to fetch http://x/dists/trixie-security/InRelease\n", "bookworm", [], False,
     "E: Failed to fetch http://x/dists/trixie-security/InRelease"),
    ("no error line", "I: a\nmmdebstrap: error: run_chroot failed\n", "bookworm", [], False,
     "mmdebstrap: error: run_chroot failed"),
    ("an empty log", "", "bookworm", [], False, ""),
]


@pytest.mark.parametrize("case, log, suite, lacked, security, error", LOGS, ids=[row[0] for row in LOGS])
def test_apt_s_words_are_read(case, log, suite, lacked, security, error):
    assert roots.apt_said(log, suite) == (lacked, security, error)


# (case, the packages given, those the root holds as dpkg-query lists them, how they differ)
HELD = [
    ("the same, listed by name", ["perl-base=5.36", "perl=5.36"], ["perl=5.36", "perl-base=5.36"], ""),
    ("one missing, one extra", ["make=4.3", "tar=1.34"], ["make=4.3", "sed=4.9"], "missing:tar=1.34 extra:sed=4.9"),
    ("another version", ["make=4.3"], ["make=4.4"], "missing:make=4.3 extra:make=4.4"),
]


@pytest.mark.parametrize("case, given, held, differs", HELD, ids=[row[0] for row in HELD])
def test_a_root_made_is_the_list_given(case, given, held, differs):
    assert roots.unlike(given, held) == differs


WHOLE = "bookworm amd64 make\nsum 1.5 650\nmade 20261214T000000Z\nbookworm http://m 20261213T000000Z\nend\n"


# (case, the root's record: whether it is whole)
@pytest.mark.parametrize("case, text, whole", [
    ("whole", WHOLE, True), ("missing", None, False), ("cut short before its end", WHOLE[:-4], False),
    ("cut short in a line", WHOLE[:30], False), ("an earlier version's three", "", False),
])
def test_a_root_s_one_record_is_read_only_whole(tmp_path, case, text, whole):
    root = roots.Root("build-root", str(tmp_path), True, {})
    os.makedirs(os.path.dirname(root.path))
    if text is not None:
        pathlib.Path(root.path + ".record").write_text(text)
    for end in (".recipe", ".files", ".mirrors") if case.startswith("an earlier") else ():
        pathlib.Path(root.path + end).write_text("bookworm amd64 make\n")
    assert (roots.changed(root, walked=False) is None) == whole
    if whole:
        roots.Record.of(root.path).write(root.path)
        assert pathlib.Path(root.path + ".record").read_text() == WHOLE and not os.path.exists(root.path + ".record.part")


def test_a_root_s_files_changed_are_seen_so_with_their_times_set_back(tmp_path):
    root = roots.Root("build-root", str(tmp_path), True, {"PATH": os.defpath})
    made = pathlib.Path(root.path, "etc", "file")
    made.parent.mkdir(parents=True)
    made.write_text("as made\n")
    summed, before = roots.files_sum(root), made.stat()
    made.write_text("changed\n")  # of the same size
    while made.stat().st_ctime_ns == before.st_ctime_ns:  # the kernel's coarse clock has ticked since it was made
        os.utime(made)
    os.utime(made, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert roots.files_sum(root) != summed


def test_a_root_s_record_whose_flush_fails_is_left_as_it_was(tmp_path, monkeypatch):
    path = str(tmp_path / "build-root")
    pathlib.Path(path + ".record").write_text(WHOLE)
    monkeypatch.setattr(os, "fsync", lambda fd: (_ for _ in ()).throw(OSError(5, "Input/output error")))
    with pytest.raises(OSError):
        roots.Record("trixie amd64 make", "other", "2.5", "700", ("made Y",)).write(path)
    assert pathlib.Path(path + ".record").read_text() == WHOLE
