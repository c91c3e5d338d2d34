"""What the host takes from the sandbox: /out's entries made anew, each as the kind it is, nothing
followed; and the bound a failed build's words name."""
import os
import socket
import stat

import pytest

import sandbox_stage


def kinds(folder):
    found = {}
    for path, folders, files in os.walk(folder):
        for name in folders + files:
            entry = os.path.join(path, name)
            found[os.path.relpath(entry, folder)] = stat.S_IFMT(os.lstat(entry).st_mode)
    return found


def test_out_is_copied_as_it_was_and_nothing_followed(tmp_path):
    out, copy, outside = tmp_path / "out", tmp_path / "copy", tmp_path / "outside"
    outside.write_text("host secret\n")
    (out / "folder").mkdir(parents=True)
    (out / "eep2hex.exe").write_bytes(b"MZ" + bytes(range(256)))
    (out / "folder" / "inner.txt").write_text("inner\n")
    (out / "link").symlink_to(outside)
    os.mkfifo(out / "fifo")
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind(str(out / "socket"))
        copy.mkdir()
        target = os.open(copy, os.O_RDONLY | os.O_DIRECTORY)
        sandbox_stage.copy_out(str(out), target)
        os.close(target)
    assert kinds(copy) == kinds(out)
    assert (copy / "eep2hex.exe").read_bytes() == (out / "eep2hex.exe").read_bytes()
    assert os.readlink(copy / "link") == str(outside) and outside.read_text() == "host secret\n"


@pytest.mark.parametrize("said, bound", [
    (b"/bin/bash: fork: retry: Resource temporarily unavailable\n", "processes"),
    (b"fork: Resource temporarily unavailable\n", "processes"),
    (b"Out of memory!\n", "memory"),
    (b"/bin/bash: xrealloc: cannot allocate 264347648 bytes\n", "memory"),
    (b"terminate called after throwing an instance of 'std::bad_alloc'\n", "memory"),
    (b"head: error writing '/out/fill-2': No space left on device\n", "space"),
    (b"File size limit exceeded\n", "space"),
    (b"make: *** [Makefile:2: all] Error 1\n", None),
])
def test_a_failed_builds_words_name_its_bound(said, bound):
    assert sandbox_stage.bound_named(said) == bound


@pytest.mark.parametrize("said, stops", [
    (b"/bin/bash: fork: retry: Resource temporarily unavailable\n", True),
    (b"read: Resource temporarily unavailable\n", False),
])
def test_only_a_failed_fork_stops_the_build_at_once(said, stops):
    assert bool(sandbox_stage.FORK_FAILED.search(said)) == stops
