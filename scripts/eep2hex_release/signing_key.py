"""Who made an SSH signature (ssh-keygen -Y sign), as the vote counts it, read from the signature alone: the key
that signed (a certificate's: the key it certifies, so that a key counts once whatever it is certified for), the
authority that certified it, and the namespace it was signed under. It checks nothing: ssh-keygen -Y verify does."""
import base64
import hashlib
import struct

CERT_SUFFIX = "-cert-v01@openssh.com"
# How many fields of a certified key stand between its nonce and its serial, by the key's own type.
KEY_FIELDS = {"ssh-rsa": 2, "ssh-dss": 4, "ssh-ed25519": 1, "sk-ssh-ed25519@openssh.com": 2,
              "ecdsa-sha2-nistp256": 2, "ecdsa-sha2-nistp384": 2, "ecdsa-sha2-nistp521": 2,
              "sk-ecdsa-sha2-nistp256@openssh.com": 3}

class Reader:
    """The SSH wire format's strings and integers, read in turn from BLOB."""

    def __init__(self, blob):
        self.blob, self.at = blob, 0

    def take(self, size):
        if self.at + size > len(self.blob):
            raise ValueError("cut short")
        self.at += size
        return self.blob[self.at - size:self.at]

    def string(self):
        return self.take(struct.unpack(">I", self.take(4))[0])

    def raw_string(self):
        """A string with its length, as it stands in the blob."""
        start = self.at
        self.string()
        return self.blob[start:self.at]

def fingerprint(key_blob):
    return "SHA256:" + base64.b64encode(hashlib.sha256(key_blob).digest()).decode().rstrip("=")

def signer(armored):
    """(the signing key's fingerprint, its authority's or None, the namespace it was signed under) of an armored
    SSHSIG signature."""
    lines = armored.strip().splitlines()
    if len(lines) < 3 or lines[0] != "-----BEGIN SSH SIGNATURE-----" or lines[-1] != "-----END SSH SIGNATURE-----":
        raise ValueError("not an SSH signature")
    sig = Reader(base64.b64decode("".join(lines[1:-1]), validate=True))
    if sig.take(6) != b"SSHSIG" or struct.unpack(">I", sig.take(4))[0] != 1:
        raise ValueError("not an SSH signature of version 1")
    key_blob = sig.string()
    namespace = sig.string().decode("ascii")
    key = Reader(key_blob)
    key_type = key.string().decode("ascii")
    if not key_type.endswith(CERT_SUFFIX):
        return fingerprint(key_blob), None, namespace
    plain_type = key_type[:-len(CERT_SUFFIX)]
    key.string()  # the nonce
    fields = b"".join(key.raw_string() for _ in range(KEY_FIELDS[plain_type]))
    key.take(8 + 4)  # serial, type
    for _ in range(2):  # key id, principals
        key.string()
    key.take(8 + 8)  # valid after, valid before
    for _ in range(3):  # critical options, extensions, reserved
        key.string()
    plain = struct.pack(">I", len(plain_type)) + plain_type.encode("ascii") + fields
    return fingerprint(plain), fingerprint(key.string()), namespace

