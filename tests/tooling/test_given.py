"""A file given to a verb is read once, only as a regular file and no link, of at most its size: a pipe would hold the
verb up for ever, a file of gigabytes fill its memory. Else the verb stops before any work, saying which and what to
do."""
import dataclasses
import os
import subprocess

import pytest

import build
import buildinfo
from common import names

INFO = buildinfo.Buildinfo("003.b", "0" * 40, "1700000000", "bookworm", "amd64", "Debian", "make=4.3-4.1")
FILES = names(INFO.version)
HINT = "\n  what to do: give the eep2hex.exe.sig file"
TRUST = b'alice@x namespaces="eep2hex-rebuild-v1" ssh-ed25519 AAAAC3Nza\n'


def made(at):
    """In AT: a release with its buildinfo in release/, the buildinfo of a signed release of HEAD in signed/, an
    allowed_signers file, a folder of statements, and a file where a folder is to be."""
    for folder in ("release", "signed", "statements"):
        (at / folder).mkdir()
    for part in ("exe", "zip", "sums"):
        (at / "release" / FILES[part]).write_bytes(part.encode())
    sums = {part: buildinfo.sum_of(part.encode()) for part in ("exe", "zip", "sums")}
    (at / "release" / FILES["buildinfo"]).write_bytes(buildinfo.write(dataclasses.replace(INFO, sums=sums)))
    head = build.git("rev-parse", "HEAD").stdout.strip()
    signed = dataclasses.replace(INFO, commit=head, sums={**sums, "sig": buildinfo.sum_of(b"sig")})
    (at / "signed" / FILES["buildinfo"]).write_bytes(buildinfo.write(signed))
    (at / "trust").write_bytes(TRUST)
    (at / "blocked").write_bytes(b"")


def larger(size, start=b""):
    return lambda path: (path.write_bytes(start), os.truncate(path, size + 1))


def statements(count):
    return lambda path: [(path.parent / "statements" / f"{number}.attest").write_bytes(b"") for number in range(count)]


VERIFY = ["--verify", "{at}/release", "--attestations", "{at}/statements", "--min", "1"]
# Each row: the arguments ({given}: the file the row makes, with MAKE), what the verb says and its exit status. A
# release is given a file where its folder is to be, which stops any release that gets as far as its work.
ROWS = [
    (["--rebuild", "{at}/signed/" + FILES["buildinfo"], "--attach", "{given}", "{at}/out"], os.mkfifo,
     "--attach {given}: not a regular file you can read" + HINT + ", a regular file you can read", 1),
    (["--rebuild", "{at}/signed/" + FILES["buildinfo"], "--attach", "/dev/stdin", "{at}/out"], None,
     "--attach /dev/stdin: a link, not the file itself", 1),
    (["--rebuild", "{at}/signed/" + FILES["buildinfo"], "--attach", "{given}", "{at}/out"], larger(1 << 20),
     "--attach {given}: larger than 1 MiB" + HINT + ", which is far smaller: is this another file?", 1),
    (["--attach", "{given}", "{at}/blocked"], os.mkfifo, "--attach {given}: not a regular file you can read", 1),
    (["--attach", "{given}", "{at}/blocked"], lambda path: path.symlink_to(path.parent / "trust"),
     "--attach {given}: a link, not the file itself" + HINT + " itself, not a link to it", 1),
    ([*VERIFY, "--trust", "{given}"], os.mkfifo, "--trust {given}: not a regular file you can read", 2),
    ([*VERIFY, "--trust", "{given}"], lambda path: path.symlink_to(path.parent / "trust"),
     "--trust {given}: a link, not the file itself", 2),
    ([*VERIFY, "--trust", "{given}"], larger(1 << 20, TRUST), "--trust {given}: larger than 1 MiB", 2),
    ([*VERIFY, "--trust", "{at}/trust", "--revoked", "{given}"], os.mkfifo,
     "--revoked {given}: not a regular file you can read", 2),
    ([*VERIFY, "--trust", "{at}/trust"], statements(257),
     "--attestations {at}/statements holds 257 statements, more than the 256 it reads", 2),
]


@pytest.mark.parametrize("args, make, said, status", ROWS, ids=[
    "rebuild-fifo", "rebuild-stdin", "rebuild-larger", "release-fifo", "release-link", "trust-fifo", "trust-link",
    "trust-larger", "revoked-fifo", "statements"])
def test_a_file_given_is_read_only_as_a_regular_file_of_at_most_its_size(tmp_path, args, make, said, status):
    made(tmp_path)
    if make:
        make(tmp_path / "given")
    given = {"at": tmp_path, "given": tmp_path / "given"}
    done = subprocess.run(["/usr/bin/python3", "-I", "-B", build.PACKAGE, "release",
                           *(arg.format(**given) for arg in args)], input=b"", capture_output=True, timeout=30)
    shown = "\n".join(done.stderr.decode().split("\n")[:said.count("\n") + 1])  # with the hint, where the row has it
    assert (done.returncode, said.format(**given)) == (status, shown[len("release: "):])
