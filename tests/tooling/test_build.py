"""What a failed signing says: the one cause osslsigncode's words show, and what to do; else its last words."""
import pytest

import build
from common import Stop


@pytest.mark.parametrize("log, cause", [
    ("PKCS11_login: PIN incorrect\nFailed\n", "wrong PIN or password"),
    ("140: error:11800071:PKCS12 routines:PKCS12_parse:mac verify failure\n", "wrong PIN or password"),
    ("error:05800074:x509 certificate routines:X509_check_private_key:key values mismatch\n",
     "the certificate is not the key's"),
    ("Calculated message digest : 01\nSigned message digest: 02\n\tMessage digest    : MISMATCH!!!\n",
     "the signature does not fit the rebuilt eep2hex.exe"),
    ("Signature verification: failed\nunsupported certificate purpose\n", "the certificate is not for code signing"),
    ("unable to get local issuer certificate\n", "the certificate does not lead to a root in /r.pem"),
    ("self-signed certificate in certificate chain\n", "the certificate does not lead to a root in /r.pem"),
    ("Certificate not found in local repository\n", "the certificate does not lead to a root in /r.pem"),
    ("one\n\ntwo\nthree\n\x1b[2Jfour\nFailed\n", "osslsigncode failed: two\n three\n ^[[2Jfour"),
])
def test_a_failed_signing_names_its_one_cause(log, cause):
    with pytest.raises(Stop) as stop:
        build.signing_failed("eep2hex.exe not signed", log, "/r.pem", "give your CA's root")
    assert stop.value.message == f"eep2hex.exe not signed: {cause}"
    assert stop.value.hint != "give your CA's root" or "a root in" in cause
