"""The verbs that release HEAD: unsigned, with --attach a given signature, or --sign, signed here where the key is."""
import filecmp
import pathlib
import re

import build
import signing
from common import DEFAULT_CA, Parser, fail, read_signature, readable, visible
from publish import publish

USAGE = """Usage:
  bash scripts/release [FOLDER]
  bash scripts/release --attach SIGNATURE [--ca ROOTS] [FOLDER]
  bash scripts/release --sign ...       (bash scripts/release --sign --help)
  bash scripts/release --rebuild ...    (bash scripts/release --rebuild --help)
  bash scripts/release --verify ...     (bash scripts/release --verify --help)
Examples:
  bash scripts/release
  bash scripts/release --attach ~/Downloads/eep2hex.exe.sig --ca roots.pem /tmp/signed
"""
SIGN_USAGE = """Usage:
  bash scripts/release --sign KEY [--certs CHAIN] [--pkcs11-module MODULE] [--pass-file FILE]
                       [--timestamp URL]... [--ca ROOTS] [FOLDER]
Examples:
  bash scripts/release --sign maker.p12 --timestamp http://timestamp.example/
  bash scripts/release --sign 'pkcs11:token=maker;object=signer' --certs chain.pem \\
    --pkcs11-module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so --timestamp http://timestamp.example/
"""

def published(release, ready, ca):
    """The READY release published, its sums printed, then what goes where."""
    info, sums = publish(release, ready, "release")
    files, signed = release.names, bool(info.sums.get("sig"))
    print(sums + ("" if signed else "eep2hex.exe is not signed: Windows names no publisher for it\n"), end="")
    print(f"release: for operators: {files['zip']} (with {files['sums']} to check it); publish for rebuilders: "
          f"{files['buildinfo']}" + (f", {files['sig']}" if signed else "") + (
              f", and {visible(ca)}, whose root rebuilders give with --ca" if signed and ca != DEFAULT_CA else ""))

def main(args, environ):
    parser = Parser(USAGE)
    parser.add_argument("--attach")
    parser.add_argument("--ca")
    parser.add_argument("folder", nargs="?", default="")
    given = parser.read(args)
    if given.ca and not given.attach:
        parser.error("--ca goes with --attach: it names the roots the attached signature leads to")
    ca = given.ca or DEFAULT_CA
    if given.attach:  # read once, before any work: what is attached is these very bytes
        attached = read_signature(given.attach)
        readable("--ca", ca)
    with build.working(given.folder, environ) as release, build.prepared(release) as ready:
        if given.attach:
            pathlib.Path(release.work, "in", release.names["sig"]).write_bytes(attached)
        build.release_in(release, ready, "release", "attach" if given.attach else "build", given.attach, ca)
        published(release, ready, ca)
    return 0

def sign(args, environ):
    parser = Parser(SIGN_USAGE)
    parser.add_argument("--sign", nargs="?")  # its value optional here, so that --sign --help says the usage
    for option in ("--certs", "--pkcs11-module", "--pass-file", "--ca"):
        parser.add_argument(option)
    parser.add_argument("--timestamp", action="append", default=[])
    parser.add_argument("folder", nargs="?", default="")
    given = parser.read(args, needed=[("--sign", "--sign: the key is missing")])
    key, pass_file, ca = given.sign, given.pass_file, given.ca or DEFAULT_CA
    options = signing.sign_options(given.certs, given.pkcs11_module, key)
    if pass_file:
        readable("--pass-file", pass_file)
    readable("--ca", ca)
    seconds = environ.get("EEP2HEX_TIMESTAMP_SECONDS") or "60"
    if not re.fullmatch("[1-9][0-9]{0,4}", seconds):
        fail(f"EEP2HEX_TIMESTAMP_SECONDS={visible(seconds)}: not a whole number of seconds from 1 to 99999",
             "give how long to wait for each time-stamping server, or leave it unset for 60 s")
    with build.working(given.folder, environ) as release, build.prepared(release, deps="sign") as ready:
        given_pass = None if pass_file else signing.pin_of(key)
        # Signed here: a copy of the .exe built in the root; attached there to the .exe built again, the one published.
        built = build.release_in(release, ready, "built", "build")
        work, exe = release.work, release.names["exe"]
        signing.signed(work, f"{work}/built/{exe}", options, (pass_file, given_pass), given.timestamp, int(seconds),
                       ca, f"{work}/in/{release.names['sig']}")
        build.release_in(release, ready, "release", "attach", "the signature made", ca, built)
        if not filecmp.cmp(f"{work}/release/{exe}", f"{work}/signed.exe", shallow=False):
            fail("the .exe built with the signature attached is not the one signed and verified", build.HINT_CHECK)
        published(release, ready, ca)
    return 0
