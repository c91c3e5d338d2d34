"""--verify's rules: one vote a key, a key that says both dissents, the tally by authority, and the words of
ssh-keygen that only its words tell."""
import subprocess

import pytest

import buildinfo
import verify
from buildinfo import NAMESPACE, Buildinfo, Statement

SAME, DIFFERS = Statement("003.b", "c" * 40, "", "x", "same", ""), Statement("003.b", "c" * 40, "", "x", "differs", "")


def said(rebuilder, statement=SAME):
    return Statement(**{**statement.__dict__, "rebuilder": rebuilder})


def stated(key, rebuilder, statement=SAME, differs=(), authority=None):
    return key, authority, said(rebuilder, statement), list(differs)


# Each row: the statements by file name (what judging each gives), what is said of them, and the verdict at --min 2,
# the trust file listing the keys K1, K2 and K3.
ROWS = [
    ({"a.attest": stated("K1", "alice"), "b.attest": stated("K2", "bob")},
     ["a.attest: AGREE, alice", "b.attest: AGREE, bob"],
     ("accepted: R: 2 of 3 trusted keys agree (1 made no statement); 2 needed", 0)),
    ({"a.attest": stated("K1", "alice"), "b.attest": stated("K1", "alias")},
     ["a.attest: AGREE, alice", "b.attest: IGNORED, a second statement of the key counted as alice"],
     ("rejected: R: 1 of 3 trusted keys agree (2 made no statement); 2 needed", 1)),
    ({"a.attest": stated("K1", "carol"), "b.attest": stated("K1", "carol", DIFFERS), "c.attest": stated("K2", "bob")},
     ["b.attest: IGNORED, a second statement of the key counted as carol, which says otherwise: that key dissents"],
     ("rejected: R: carol rebuilt other bytes; 1 of 3 trusted keys agree (1 made no statement); 2 needed", 1)),
    ({"a.attest": stated("K1", "carol", DIFFERS), "b.attest": stated("K1", "carol"), "c.attest": stated("K2", "bob")},
     ["a.attest: DISAGREE, carol: its verdict is differs",
      "b.attest: IGNORED, a second statement of the key counted as carol, which says otherwise: that key dissents"],
     ("rejected: R: carol rebuilt other bytes; 1 of 3 trusted keys agree (1 made no statement); 2 needed", 1)),
    ({"a.attest": stated("K1", "alice"), "b.attest": stated("K2", "bob"),
      ".c.attest": stated("K3", "carol", differs=["eep2hex.exe rebuilt 0 1, released 2 3"])},
     [".c.attest: DISAGREE, carol: eep2hex.exe rebuilt 0 1, released 2 3"],
     ("rejected: R: carol rebuilt other bytes; 2 of 3 trusted keys agree; 2 needed", 1)),
    ({"d.attest": stated("K4", "dave", authority="SHA256:ca"), "e.attest": stated("K4", "erin", authority="SHA256:ca"),
      "g.attest": stated("K5", "grace", authority="SHA256:ca"), "a.attest": stated("K1", "alice")},
     ["e.attest: IGNORED, a second statement of the key counted as dave"],
     ("accepted: R: 3 of 5 trusted keys agree (2 made no statement), 2 of them certified by the authority SHA256:ca;"
      " 2 needed", 0)),
    ({"a.attest": stated("K1", "alice", authority="SHA256:b"), "b.attest": stated("K2", "bob", authority="SHA256:a"),
      "c.attest": stated("K3", "carol", authority="SHA256:b")}, [],
     ("accepted: R: 3 of 3 trusted keys agree, 1 of them certified by the authority SHA256:a, 2 of them certified by"
      " the authority SHA256:b; 2 needed", 0)),
    ({"a.attest": "bad signature", "a.attest.sig": None, "b.attest.sig": None, "notes.txt": None, "\x1b[2J": None},
     ["a.attest: IGNORED, bad signature", "b.attest.sig: IGNORED, not a statement", "notes.txt: IGNORED, not a statement",
      "^[[2J: IGNORED, not a statement"],
     ("rejected: R: 0 of 3 trusted keys agree (3 made no statement); 2 needed", 1)),
]


@pytest.mark.parametrize("statements, lines, expected", ROWS)
def test_one_vote_a_key(tmp_path, capsys, statements, lines, expected):
    for name in statements:
        (tmp_path / name).write_text("")
    votes = verify.count(str(tmp_path), lambda path: statements[path.rsplit("/", 1)[1]])
    printed = capsys.readouterr().out.splitlines()
    assert [line for line in lines if line not in printed] == []
    assert len(printed) == sum(not name.endswith(".attest.sig") or name[:-4] not in statements for name in statements)
    assert verify.verdict(votes, 2, "R", {"K1", "K2", "K3"}) == expected


@pytest.mark.parametrize("text, keys", [
    ('alice@x namespaces="eep2hex-rebuild-v1" ssh-ed25519 AAAAC3Nza', [(False, "AAAAC3Nza")]),
    ("*@x cert-authority ssh-rsa AAAAB3Nza", [(True, "AAAAB3Nza")]),
    ('*@x namespaces="eep2hex-rebuild-v1",cert-authority ssh-rsa AAAAB3Nza', [(True, "AAAAB3Nza")]),
    ("ssh-ed25519 AAAAC3Nza alice@x", []),  # a .pub file
    ("# alice@x ssh-ed25519 AAAAC3Nza", []),
    ("alice@x ssh-ed25519", []),
    ("", []),
])
def test_the_trust_file_holds_lines_of_the_allowed_signers_form(text, keys):
    assert verify.listed_keys(text) == keys


def test_the_keys_counted_are_those_the_trust_file_lists_by_ssh_keygens_fingerprint(tmp_path):
    for name in ("alice", "ca"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", tmp_path / name], check=True)
    alice, ca = ((tmp_path / f"{name}.pub").read_text().split()[:2] for name in ("alice", "ca"))
    listed = subprocess.run(["ssh-keygen", "-l", "-f", tmp_path / "alice.pub"], capture_output=True, text=True)
    text = f"alice@x {' '.join(alice)}\nalias@x namespaces=\"n\" {' '.join(alice)}\n*@x cert-authority {' '.join(ca)}\n"
    assert verify.trusted_keys(text) == {listed.stdout.split()[1]}


@pytest.mark.parametrize("options, words", [
    ('valid-before="20000101",namespaces="eep2hex-rebuild-v1"', verify.OUTSIDE_DATES.pattern),
    ('valid-after="29990101",namespaces="eep2hex-rebuild-v1"', verify.OUTSIDE_DATES.pattern),
    ('namespaces="other"', verify.NOT_THIS_NAMESPACE),
])
def test_ssh_keygens_words_are_the_ones_matched(tmp_path, options, words):
    key, statement = tmp_path / "key", tmp_path / "statement"
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "alice@x", "-f", key], check=True)
    statement.write_text("statement\n")
    subprocess.run(["ssh-keygen", "-q", "-Y", "sign", "-f", key, "-n", "eep2hex-rebuild-v1", statement], check=True,
                   capture_output=True)
    (tmp_path / "allowed").write_text(f"alice@x {options} {' '.join(key.with_suffix('.pub').read_text().split()[:2])}\n")
    sig, allowed = str(tmp_path / "statement.sig"), str(tmp_path / "allowed")
    step = ("find-principals", "-s", sig, "-f", allowed) if "valid" in options else (
        "verify", "-f", allowed, "-I", "alice@x", "-n", "eep2hex-rebuild-v1", "-s", sig)
    good, said = verify.ssh_keygen(*step, statement=statement.read_bytes())
    assert not good and (verify.OUTSIDE_DATES.search(said) if "valid" in options else words in said)


# (case, the statement's namespace, the trust file's line for the key, whether the key is revoked: the rebuilder
# counted, else the start of why it is ignored)
TRUST = [
    ("counted", NAMESPACE, "alice@x {key}", False, "alice@x"),
    ("signed for another namespace", "file", "alice@x {key}", False, "wrong namespace"),
    ("its key revoked", NAMESPACE, "alice@x {key}", True, "revoked: alice@x's key is in revoked"),
    ("a key the trust file does not hold", NAMESPACE, "bob@x {other}", False, "unknown key"),
]


@pytest.mark.parametrize("case, namespace, line, revoked, counted", TRUST, ids=[row[0] for row in TRUST])
def test_a_statement_counts_only_signed_for_rebuilds_by_a_trusted_key_not_revoked(tmp_path, case, namespace, line,
                                                                                 revoked, counted):
    sums = {part: f"{digit * 64} 1" for part, digit in (("exe", "a"), ("zip", "b"), ("sums", "c"))}
    info = Buildinfo("003.b", "c" * 40, "0", "bookworm", "amd64", "Debian", "make=4.3", sums=sums)
    info_sum = buildinfo.info_sum(buildinfo.write(info), info.version)
    for name in ("alice", "other"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", tmp_path / name], check=True)
    key, other = (" ".join((tmp_path / f"{name}.pub").read_text().split()[:2]) for name in ("alice", "other"))
    (tmp_path / "allowed_signers").write_text(line.format(key=key, other=other) + "\n")
    (tmp_path / "revoked").write_text(key + "\n" if revoked else "")
    said = Statement("003.b", "c" * 40, info_sum, "alice@x", "same", "2026-12-14T00:00:00Z", sums)
    (tmp_path / "s.attest").write_bytes(buildinfo.write_statement(said))
    subprocess.run(["ssh-keygen", "-q", "-Y", "sign", "-f", tmp_path / "alice", "-n", namespace, tmp_path / "s.attest"],
                   check=True, capture_output=True)
    found = verify.judge(str(tmp_path / "s.attest"), str(tmp_path), ("allowed", "revoked"), (info, info_sum))
    assert (found[2].rebuilder if isinstance(found, tuple) else found).startswith(counted)
