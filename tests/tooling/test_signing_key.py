"""Who signed a statement: the key that counts as the vote, and the authority that certified it."""
import subprocess

import pytest

import signing_key


def fingerprint(public_key):
    return subprocess.run(["ssh-keygen", "-l", "-f", public_key], check=True, capture_output=True,
                          text=True).stdout.split()[1]


@pytest.mark.parametrize("key_type", ["ed25519", "rsa", "ecdsa"])
@pytest.mark.parametrize("certified", [False, True])
def test_the_signer_is_the_key_a_certificate_certifies(tmp_path, key_type, certified):
    key, authority, message = tmp_path / "key", tmp_path / "ca", tmp_path / "statement"
    for made in (key, authority):
        subprocess.run(["ssh-keygen", "-q", "-t", key_type, "-N", "", "-C", "x", "-f", made], check=True)
    subprocess.run(["ssh-keygen", "-q", "-s", authority, "-I", "x", "-n", "a,b", f"{key}.pub"], check=True)
    message.write_text("statement\n")
    signer = f"{key}-cert.pub" if certified else key
    subprocess.run(["ssh-keygen", "-q", "-Y", "sign", "-f", signer, "-n", "ns", message], check=True,
                   capture_output=True)
    expected = (fingerprint(f"{key}.pub"), fingerprint(f"{authority}.pub") if certified else None, "ns")
    assert signing_key.signer((tmp_path / "statement.sig").read_text()) == expected


BLOB = "U1NIU0lHAAAAAQ=="  # "SSHSIG", version 1, and nothing after


@pytest.mark.parametrize("armored", [
    "",
    "not a signature",
    "-----BEGIN SSH SIGNATURE-----\n-----END SSH SIGNATURE-----",
    f"-----BEGIN SSH SIGNATURE-----\n{BLOB}\n-----END SSH SIGNATURE-----",
    "-----BEGIN SSH SIGNATURE-----\nU1NIU0lHAAAAAg==\n-----END SSH SIGNATURE-----",
    "-----BEGIN SSH SIGNATURE-----\nnot base64!\n-----END SSH SIGNATURE-----",
    "-----BEGIN SSH SIGNATURE-----\nU1NIU0lHAAAAAQAAAP8=\n-----END SSH SIGNATURE-----",
])
def test_what_is_no_signature_names_no_key(armored):
    with pytest.raises((ValueError, KeyError)):
        signing_key.signer(armored)
