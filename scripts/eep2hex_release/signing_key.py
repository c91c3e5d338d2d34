"""Who made an SSH signature (ssh-keygen -Y sign) as the vote counts it, read from it alone, checking nothing: the key
that signed (a certificate's: the key it certifies, so a key counts once), its authority, the namespace signed under."""
import base64
import hashlib
import io

CERT_SUFFIX = "-cert-v01@openssh.com"
# How many fields of a certified key stand between its nonce and its serial, by the key's own type.
KEY_FIELDS = {"ssh-rsa": 2, "ssh-dss": 4, "ssh-ed25519": 1, "sk-ssh-ed25519@openssh.com": 2, "ecdsa-sha2-nistp256": 2,
              "ecdsa-sha2-nistp384": 2, "ecdsa-sha2-nistp521": 2, "sk-ecdsa-sha2-nistp256@openssh.com": 3}

class Reader(io.BytesIO):
    """The SSH wire format's strings and integers, read in turn from the blob given."""

    def take(self, size):
        taken = self.read(size)
        if len(taken) < size:
            raise ValueError("cut short")
        return taken

    def string(self):
        return self.take(int.from_bytes(self.take(4), "big"))

    def strings(self, count):
        """The next COUNT strings, as they stand in the blob, each with its length."""
        start = self.tell()
        for _ in range(count):
            self.string()
        return self.getvalue()[start:self.tell()]

def fingerprint(key_blob):
    return "SHA256:" + base64.b64encode(hashlib.sha256(key_blob).digest()).decode().rstrip("=")

def signer(armored):
    """(the signing key's fingerprint, its authority's or None, the namespace) of an armored SSHSIG signature."""
    lines = armored.strip().splitlines()
    if len(lines) < 3 or lines[0] != "-----BEGIN SSH SIGNATURE-----" or lines[-1] != "-----END SSH SIGNATURE-----":
        raise ValueError("not an SSH signature")
    sig = Reader(base64.b64decode("".join(lines[1:-1]), validate=True))
    if sig.take(6) != b"SSHSIG" or int.from_bytes(sig.take(4), "big") != 1:
        raise ValueError("not an SSH signature of version 1")
    key_blob, namespace = sig.string(), sig.string().decode("ascii")
    key = Reader(key_blob)
    key_type = key.string().decode("ascii")
    if not key_type.endswith(CERT_SUFFIX):
        return fingerprint(key_blob), None, namespace
    plain_type = key_type[:-len(CERT_SUFFIX)]
    key.string()  # the nonce
    fields = key.strings(KEY_FIELDS[plain_type])
    key.take(8 + 4)  # serial, type
    key.strings(2)  # key id, principals
    key.take(8 + 8)  # valid after, valid before
    key.strings(3)  # critical options, extensions, reserved
    plain = len(plain_type).to_bytes(4, "big") + plain_type.encode("ascii") + fields
    return fingerprint(plain), fingerprint(key.string()), namespace

