"""What a failed signing says: the one cause osslsigncode's words show, and what to do; else its last words."""
import pathlib

import pytest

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
