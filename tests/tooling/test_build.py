"""What a failed step says: the one cause osslsigncode's words show, and what to do, else its last words; tar's own
reason where an export is refused."""
import os
import pathlib
import re
import subprocess

import pytest

import build
import signing
from common import Stop

CAPTURED = pathlib.Path(__file__).with_name("osslsigncode")  # osslsigncode's own output, captured once (README)


@pytest.mark.parametrize("captured, cause", [
    ("wrong-password.txt", "wrong PIN or password"),
    ("wrong-pin.txt", "wrong PIN or password"),
    ("key-mismatch.txt", "the certificate is not the key's"),
    ("digest-mismatch.txt", "the signature does not fit the rebuilt eep2hex.exe"),
    ("not-for-code-signing.txt", "the certificate is not for code signing"),
    ("ca-unknown.txt", "the certificate does not lead to a root in /r.pem"),
    ("other-root.txt", "the certificate does not lead to a root in /r.pem"),
    ("not-a-program.txt", "osslsigncode failed: Initialization error or unsupported input file type.\n 4050"),
])
def test_osslsigncode_s_own_words_name_their_one_cause(captured, cause):
    with pytest.raises(Stop) as stop:
        signing.failed("eep2hex.exe not signed", (CAPTURED / captured).read_text(), "/r.pem", "give your CA's root")
    assert stop.value.message.startswith(f"eep2hex.exe not signed: {cause}")
    assert (stop.value.hint == "give your CA's root") == ("a root in" in cause)


def test_words_of_no_known_cause_are_its_last_lines_shown():
    with pytest.raises(Stop) as stop:
        signing.failed("eep2hex.exe not signed", "one\n\ntwo\nthree\n\x1b[2Jfour\nFailed\n", "/r.pem")
    assert stop.value.message == "eep2hex.exe not signed: osslsigncode failed: two\n three\n ^[[2Jfour"


def test_a_refused_export_names_tar_s_own_reason(tmp_path, monkeypatch):
    """A commit whose paths are 60 folders of 200 characters deep: tar's reason, not its closing line."""
    def git(*args, given=b""):
        return subprocess.run(["git", "-C", str(tmp_path / "repo"), *args], input=given, capture_output=True,
                              check=True, env={"GIT_AUTHOR_NAME": "a", "GIT_AUTHOR_EMAIL": "a@x", "GIT_COMMITTER_NAME":
                                               "a", "GIT_COMMITTER_EMAIL": "a@x"}).stdout.strip()
    subprocess.run(["git", "init", "-q", str(tmp_path / "repo")], check=True)
    tree = git("mktree", given=b"100644 blob " + git("hash-object", "-w", "--stdin", given=b"x") + b"\tfile\n")
    for _ in range(60):
        tree = git("mktree", given=b"040000 tree " + tree + b"\t" + b"d" * 200 + b"\n")
    commit = git("commit-tree", "-m", "deep", tree.decode()).decode()
    monkeypatch.setattr(build, "SOURCE", str(tmp_path / "repo"))
    (tmp_path / "work" / "src").mkdir(parents=True)
    release = build.Release(str(tmp_path / "out"), None, str(tmp_path / "work"), {"space": 64}, {}, commit, "1", "0",
                            {})
    with pytest.raises(Stop) as stop:
        build.export(release, os.defpath)
    assert re.fullmatch(rf"commit {commit} could not be exported: tar: \.\.\..{{240}}", stop.value.message)
    assert stop.value.message.endswith("File name too long")
