"""The rebuild's verdict: 0 only where every file rebuilt is the one the buildinfo names and every file standing beside
it is too; with --attest, the statement says whether the rebuilt files are the same; diffoscope looks at each that
differs, beside the released copy where one stands beside the buildinfo."""
import types

import pytest

import rebuild
from buildinfo import Buildinfo, sum_of
from common import PARTS, Stop, names

FILES = names("1.0")
RELEASED = {part: f"released {part}\n".encode() for part in PARTS}
CLAIM = Buildinfo("1.0", "c" * 40, "0", "bookworm", "amd64", "Debian", "make=4.3",
                  sums={part: sum_of(data) for part, data in RELEASED.items()})
ALL_SAME = dict.fromkeys(PARTS, "same")

# (case, the parts rebuilt otherwise: "other" bytes or "none" at all, the parts beside the buildinfo: the "same" bytes
# or "other", the exit status, the statement's verdict, the parts diffoscope compares: with a copy beside or without)
VERDICTS = [
    ("the same bytes, nothing beside", {}, {}, 0, "same", {}),
    ("the same bytes, the same files beside", {}, ALL_SAME, 0, "same", {}),
    ("the same bytes, only the zip beside", {}, {"zip": "same"}, 0, "same", {}),
    ("the same bytes, but the zip beside is other bytes", {}, {**ALL_SAME, "zip": "other"}, 1, "same", {}),
    ("the same bytes, but the only file beside is other bytes", {}, {"sig": "other"}, 1, "same", {}),
    ("the exe rebuilt otherwise, the files beside", {"exe": "other"}, ALL_SAME, 1, "differs", {"exe": True}),
    ("the exe rebuilt otherwise, nothing beside", {"exe": "other"}, {}, 1, "differs", {"exe": False}),
    ("no signature attached, the files beside", {"sig": "none"}, ALL_SAME, 1, "differs", {"sig": True}),
    ("the zip and its sums rebuilt otherwise", {"zip": "other", "sums": "other"}, {"exe": "same"}, 1, "differs",
     {"zip": False, "sums": False}),
]


@pytest.mark.parametrize("key", [None, "rebuilder.pub"], ids=["not attested", "attested"])
@pytest.mark.parametrize("case, rebuilt, besides, status, verdict, compared", VERDICTS, ids=[row[0] for row in VERDICTS])
def test_the_rebuild_s_verdict(tmp_path, monkeypatch, key, case, rebuilt, besides, status, verdict, compared):
    attested, diffed = [], {}
    monkeypatch.setattr(rebuild, "attest", lambda release, key, principal, verdict, *_: attested.append(verdict))
    monkeypatch.setattr(rebuild, "diffoscope", lambda release, ready, name, copy: diffed.update({name: copy}))
    for part, kind in besides.items():
        (tmp_path / FILES[part]).write_bytes(RELEASED[part] if kind == "same" else b"other bytes\n")
    built = types.SimpleNamespace(sums={part: sum_of(b"rebuilt otherwise\n") if rebuilt.get(part) == "other" else
                                        CLAIM.sums[part] for part in PARTS if rebuilt.get(part) != "none"})
    release = types.SimpleNamespace(names=FILES, folder=str(tmp_path / "rebuilt"), work=str(tmp_path / "work"))
    assert rebuild.verdict(release, None, CLAIM, built, str(tmp_path), b"buildinfo", key, "rebuilder") == status
    assert attested == ([verdict] if key else [])
    assert {name: copy is not None for name, copy in diffed.items()} == {FILES[part]: beside
                                                                         for part, beside in compared.items()}
    for part, beside in compared.items():
        assert not beside or diffed[FILES[part]] == RELEASED[part]


@pytest.mark.parametrize("attached, refused", [(RELEASED["sig"], False), (b"another signature\n", True)])
def test_only_the_signature_the_buildinfo_names_is_attached(tmp_path, attached, refused):
    (tmp_path / "sig").write_bytes(attached)
    if refused:
        with pytest.raises(Stop, match="its sum is not the buildinfo's"):
            rebuild.signature_of(CLAIM, "it", str(tmp_path / "sig"), "/etc/passwd")
    else:
        assert rebuild.signature_of(CLAIM, "it", str(tmp_path / "sig"), "/etc/passwd") == attached
