"""The verbs' command lines: a wrong call names what is wrong, then the usage, with exit status 2; --help is the usage
and examples, exit status 0; a call taken goes on to its work. Each verb runs from its launcher with a bound that is
no number (EEP2HEX_LIMIT_TIME=x), so that a call taken stops at its first check, before any work."""
import importlib.util
import os
import pathlib
import subprocess

import pytest

import debian_root
from buildinfo import Buildinfo, sum_of, write
from common import names

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
PACKAGE = SCRIPTS / "eep2hex_release"
NO_WORK = "EEP2HEX_LIMIT_TIME=x: not a whole number from 1 to 9999999"


def called(program, args, at=None, bound="x"):
    """PROGRAM (release or debian-root) called with ARGS ({at}: the folder AT, its roots folder AT/roots) under the time
    BOUND: its exit status, standard output and standard error's lines."""
    done = subprocess.run(["bash", str(SCRIPTS / program), *(arg.format(at=at) for arg in args)], capture_output=True, text=True, input="",
                          timeout=30, env={**os.environ, "EEP2HEX_LIMIT_TIME": bound,
                                           **({"EEP2HEX_ROOTS": f"{at}/roots"} if at else {})})
    return done.returncode, done.stdout, done.stderr.splitlines()


# Each row: the program, its arguments, and what it says first: "PROGRAM: WHAT" on standard error, then the usage.
WRONG = [
    ("release", ["--frob"], "--frob: not an argument it takes"),
    ("release", ["--frob\x1b[2J"], "--frob^[[2J: not an argument it takes"),
    ("release", ["one", "two"], "two: not an argument it takes"),
    ("release", ["--att", "eep2hex.exe.sig"], "--att: not an argument it takes"),
    ("release", ["--sign", "key.p12", "--rebuild", "x.buildinfo"], "--rebuild: not an argument it takes"),
    ("release", ["--attach"], "--attach: expected one argument"),
    ("release", ["--ca", "roots.pem"], "--ca goes with --attach: it names the roots the attached signature leads to"),
    ("release", ["--sign"], "--sign: the key is missing"),
    ("release", ["--rebuild", "--attach", "eep2hex.exe.sig"], "--rebuild: the buildinfo is missing"),
    ("release", ["--rebuild", "--attest", "key", "out"], "--rebuild: the buildinfo is missing"),
    ("release", ["--rebuild", "x.buildinfo", "--mirror", "http://deb.example/", "--snapshot"],
     "--snapshot: not allowed with argument --mirror"),
    ("release", ["--verify"], "--verify: the release's folder is missing"),
    ("release", ["--verify=folder", "--attestations=statements", "--trust=allowed_signers"], "--min is missing"),
    ("debian-root", [], "the following arguments are required: VERB"),
    ("debian-root", ["frob"], "VERB: invalid choice: 'frob' (choose from 'path', 'ready', 'make', 'describe',"
     " 'keep', 'made', 'run', 'remove', 'list')"),
    ("debian-root", ["path"], "the following arguments are required: NAME"),
    ("debian-root", ["keep", "build-root"], "the following arguments are required: FOLDER"),
    ("debian-root", ["make", "build-root", "amd64"], "the following arguments are required: PACKAGES, SOURCE"),
    ("debian-root", ["list", "build-root"], "build-root: not an argument it takes"),
    ("debian-root", ["path", "build-root", "--", "ls"], "--: not an argument it takes"),
    ("debian-root", ["run", "host", "ls"], "ls: not an argument it takes"),
    ("debian-root", ["run", "host", "--"], "run: the command is missing: give it after --"),
    ("debian-root", ["run", "host", "--ro", "--", "true"], "--ro: expected one argument"),
]


@pytest.mark.parametrize("program, args, said", WRONG, ids=[
    "unknown", "unknown-shown", "second-folder", "abbreviated",
    "second-verb", "attach-no-value", "ca-alone", "sign-no-key", "rebuild-no-buildinfo",
    "attest-no-buildinfo", "mirror-and-snapshot", "verify-no-folder", "equals-form", "root-no-verb",
    "root-unknown-verb", "root-no-name", "keep-no-folder", "make-no-packages", "list-takes-none", "dashes-not-run", "command-without-dashes",
    "run-no-command", "ro-no-value"])
def test_a_wrong_call_says_what_is_wrong_then_the_usage(program, args, said):
    status, out, err = called(program, args)
    assert (status, out, err[:2]) == (2, "", [f"{program}: {said}", "Usage:"])


# Each row: the program, its arguments, and a line of the usage it shows, its own.
HELP = [
    ("release", ["--help"], "  bash scripts/release --attach SIGNATURE [--ca ROOTS] [FOLDER]"),
    ("release", ["--sign", "--help"], "  bash scripts/release --sign KEY [--certs CHAIN] [--pkcs11-module MODULE]"
     " [--pass-file FILE]"),
    ("release", ["--rebuild", "x.buildinfo", "--help"], "  bash scripts/release --rebuild BUILDINFO [--attach"
     " SIGNATURE [--ca ROOTS]]"),
    ("release", ["--help", "--verify"], "  bash scripts/release --verify FOLDER --attestations DIR --trust"
     " ALLOWED_SIGNERS [--revoked FILE] --min K"),
    ("release", ["--frob", "--help"], "  bash scripts/release [FOLDER]"),
    ("debian-root", ["--help"], "  debian-root list               the roots: each one's name, size, when it was made,"
     " path"),
    ("debian-root", ["run", "build-root", "--help", "--", "true"], "  debian-root path NAME          where the root"
     " NAME is"),
]


@pytest.mark.parametrize("program, args, line", HELP, ids=[
    "release", "sign", "rebuild", "verify-after-help", "after-unknown", "debian-root", "run"])
def test_help_is_the_usage_and_examples_on_standard_output(program, args, line):
    status, out, err = called(program, args)
    assert (status, err, out.startswith("Usage:\n"), "Example" in out, line in out.splitlines()) == (
        0, [], True, True, True)


# Each row: a call the verb takes, what stops it at its first check ({at}: a folder with a signature in it), and the
# exit status of that stop.
TAKEN = [
    ("release", ["{at}/out"], NO_WORK, 1),
    ("release", ["--attach={at}/sig", "--ca", "{at}/sig", "{at}/out"], NO_WORK, 1),
    ("release", ["--attach", "{at}/none.sig"], "--attach {at}/none.sig: no such file", 1),
    ("release", ["--rebuild={at}/sig", "--mirror", "a", "--mirror", "b", "--attest", "k", "{at}/out"], NO_WORK,
     1),
    ("release", ["--sign", "{at}/none.p12", "--timestamp", "a", "--timestamp", "b"],
     "--sign {at}/none.p12: no such readable file", 1),
    ("release", ["--attestations", "{at}", "--verify", "{at}", "--trust", "t", "--min", "x"],
     "--min x: not a number from 1 to 999", 2),
    ("debian-root", ["list"], NO_WORK, 1),
    ("debian-root", ["make", "--suite", "bookworm", "r", "amd64", "make", "http://deb.example/", "deb x y"], NO_WORK,
     1),
    ("debian-root", ["run", "host", "--ro", "{at}:/at", "--env", "A=1", "--cd", "/at", "--", "ls", "--help"], NO_WORK,
     1),
]


@pytest.mark.parametrize("program, args, said, status", TAKEN, ids=[
    "release", "attach-equals", "attach-read-first", "rebuild-repeated", "sign-repeated", "verb-after-options",
    "list", "make-sources", "run-command-help"])
def test_a_call_taken_goes_on_to_its_work(tmp_path, program, args, said, status):
    (tmp_path / "sig").write_bytes(b"-----BEGIN PKCS7-----\n")
    done, out, err = called(program, args, tmp_path)
    assert (done, out, err[0], (tmp_path / "out").exists()) == (status, "", f"{program}: {said.format(at=tmp_path)}",
                                                                False)


VERIFY = ["--attestations", "{at}", "--trust", "{at}/allowed", "--min", "1"]
# Each row: what is missing or wrong, named: the program, its arguments ({at}: a folder with release 1.0 in it but for
# the zip's sum, a trust file, a link to it, a larger file, and the roots folder, which holds build-root), what it
# says (and what to do), and the exit status.
MISSING = [
    ("release", ["--rebuild", "{at}/no/such.buildinfo"], "--rebuild {at}/no/such.buildinfo: no such file", 1),
    ("release", ["--rebuild", "{at}/link"], "--rebuild {at}/link: a link, not the file itself", 1),
    ("release", ["--rebuild", "{at}"], "--rebuild {at}: not a regular file you can read", 1),
    ("release", ["--rebuild", "{at}/large"], "--rebuild {at}/large: larger than 64 KiB", 1),
    ("release", [*VERIFY, "--verify", "{at}/none"], "--verify {at}/none: no such folder", 2),
    ("release", [*VERIFY, "--verify", "{at}/large"], "--verify {at}/large: a file, where a folder is wanted", 2),
    ("release", [*VERIFY, "--verify", "{at}"], "{at} lacks eep2hex-1.0-Windows.zip.sha256, which its buildinfo names",
     2),
    ("release", ["--verify", "{at}", *VERIFY[:2], "--trust", "{at}/none", "--min=1"], "--trust {at}/none: no such file",
     2),
    ("debian-root", ["remove", "buid-root"], "no buid-root root at {at}/roots/private/buid-root: nothing removed\n"
     "  what to do: give the name of one there: build-root", 1),
]


@pytest.mark.parametrize("program, args, said, status", MISSING, ids=[
    "buildinfo-typo", "buildinfo-link", "buildinfo-folder", "buildinfo-larger", "verify-no-such-folder",
    "verify-a-file", "verify-file-missing", "min-equals", "remove-unknown-root"])
def test_what_is_missing_is_named(tmp_path, program, args, said, status):
    files, data = names("1.0"), {part: f"{part}\n".encode() for part in ("exe", "zip", "sums")}
    for part in ("exe", "zip"):
        (tmp_path / files[part]).write_bytes(data[part])
    info = Buildinfo("1.0", "c" * 40, "0", "bookworm", "amd64", "Debian", "make=4.3",
                     sums={part: sum_of(data[part]) for part in data})
    (tmp_path / files["buildinfo"]).write_bytes(write(info))
    (tmp_path / "allowed").write_text("alice@x ssh-ed25519 AAAAC3Nza\n")
    (tmp_path / "link").symlink_to("allowed")
    (tmp_path / "large").write_bytes(bytes(65537))
    (tmp_path / "roots" / "private").mkdir(parents=True)
    (tmp_path / "roots" / "private" / "build-root.record").write_text("bookworm amd64 make\ns 1.0 650\nmade X\nend\n")
    done, out, err = called(program, args, tmp_path, bound="")
    first, *rest = said.format(at=tmp_path).split("\n")
    assert (done, out, err[:1 + len(rest)]) == (status, "", [f"{program}: {first}", *rest])


def test_runs_binds_and_settings_are_kept_in_the_order_given():
    given = debian_root.parser().read(["run", "r", "--ro", "/a:/x", "--env", "A=1", "--rw", "/b:/x/y",
                                       "--env", "A=2", "--cd", "/x", "--ro", "/c:/x/y/z"])
    assert given.steps == [("--ro", "/a:/x"), ("--env", "A=1"), ("--rw", "/b:/x/y"),
                           ("--env", "A=2"), ("--cd", "/x"), ("--ro", "/c:/x/y/z")]


def test_missing_python_modules_are_named_with_what_installs_them(monkeypatch, capsys):
    spec = importlib.util.spec_from_file_location("way_in", PACKAGE / "__main__.py")
    way_in = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(way_in)
    found = importlib.util.find_spec
    monkeypatch.setattr(way_in, "stop_on_signals", lambda: None)
    monkeypatch.setattr(way_in.importlib.util, "find_spec", lambda name: None if name in ("debian", "seccomp") else
                        found(name))
    said = ("release: Python modules are missing: debian (python3-debian), seccomp (python3-seccomp)\n"
            "  what to do: install what a release needs: bash scripts/deps release\n")
    assert (way_in.main("release", ["--rebuild", "x"]), capsys.readouterr().err) == (1, said)
