"""The verbs that release HEAD: unsigned, with --attach a given signature, or --sign, signed here where the key is."""
import filecmp
import os
import pathlib
import re
import subprocess
import sys
import termios

import build
from common import DEFAULT_CA, Parser, fail, read_signature, readable, visible
from publish import publish
from sandbox import text_of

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

def published(release, roots):
    """The release published, its sums printed, then what goes where."""
    info, sums = publish(release, "release")
    files, signed = release.names, bool(info.sums.get("sig"))
    print(sums + ("" if signed else "eep2hex.exe is not signed: Windows names no publisher for it\n"), end="")
    print(f"release: for operators: {files['zip']} (with {files['sums']} to check it); publish for rebuilders: "
          f"{files['buildinfo']}" + (f", {files['sig']}" if signed else "") + (
              f", and {visible(roots)}, whose root rebuilders give with --ca" if signed and roots != DEFAULT_CA else ""))

def main(args, environ):
    parser = Parser(USAGE)
    parser.add_argument("--attach")
    parser.add_argument("--ca")
    parser.add_argument("folder", nargs="?", default="")
    given = parser.read(args)
    if given.ca and not given.attach:
        parser.error("--ca goes with --attach: it names the roots the attached signature leads to")
    roots = given.ca or DEFAULT_CA
    if given.attach:  # read once, before any work: what is attached is these very bytes
        attached = read_signature(given.attach)
        readable("--ca", roots)
    with build.working(given.folder, environ) as release:
        if given.attach:
            pathlib.Path(release.work, "in", release.names["sig"]).write_bytes(attached)
        root = build.use_root(release)
        build.release_in(release, "release", "attach" if given.attach else "build", root, given.attach, roots)
        published(release, roots)
    return 0

def pin_of(key):
    """KEY's PIN or password, typed unechoed at the terminal, piped to osslsigncode: in no command line or sandbox."""
    try:
        terminal = os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        fail(f"no --pass-file, and no terminal to ask for the PIN or password of {visible(key)} on",
             "give the PIN or password in a file only you can read with --pass-file")
    with open(terminal, "r+b", buffering=0) as typed:
        before = termios.tcgetattr(terminal)
        termios.tcsetattr(terminal, termios.TCSANOW, before[:3] + [before[3] & ~termios.ECHO] + before[4:])
        try:
            os.write(terminal, f"PIN or password of {visible(key)}: ".encode())
            pin = typed.readline().rstrip(b"\n")
        finally:
            termios.tcsetattr(terminal, termios.TCSANOW, before)
            os.write(terminal, b"\n")
    given, giving = os.pipe()
    os.write(giving, pin + b"\n")
    os.close(giving)
    return given

def sign_options(certs, module, key):
    """osslsigncode's options for KEY: a PKCS#11 URI, with its module and chain, or a PKCS#12 file."""
    if key.startswith("pkcs11:"):
        if not (module and certs):
            fail("a PKCS#11 key needs --pkcs11-module and --certs",
                 "give the token's PKCS#11 module and the certificate chain, the signing certificate first")
        readable("--pkcs11-module", module)
        readable("--certs", certs)
        return ["-pkcs11module", module, "-certs", certs, "-key", key]
    if module or certs:
        fail("--pkcs11-module and --certs go with a PKCS#11 key (pkcs11:...)",
             "leave them out: a PKCS#12 file holds its certificates")
    readable("--sign", key)
    return ["-pkcs12", key]

def timestamped(work, urls, seconds, log):
    """The signed .exe in WORK timestamped by the first of URLS answering within SECONDS: none holds up the release."""
    unanswered = []
    for url in urls:
        try:
            done = subprocess.run(["osslsigncode", "add", "-ts", url, "-h", "sha256", "-in", f"{work}/signed.exe",
                                   "-out", f"{work}/stamped.exe"], capture_output=True, text=True, timeout=seconds)
            said, status = done.stdout + done.stderr, done.returncode
        except subprocess.TimeoutExpired as late:
            said, status = (late.stdout or b"").decode() + (late.stderr or b"").decode(), None
        log.write(said)
        if status == 0:
            os.replace(f"{work}/stamped.exe", f"{work}/signed.exe")
            return
        if os.path.exists(f"{work}/stamped.exe"):
            os.unlink(f"{work}/stamped.exe")
        unanswered.append(f"{url} (no answer within {seconds} s)" if status is None else f"{url} (no connection)" if (
            "Connection refused" in said or "connect error" in said) else f"{url} (no timestamp in its answer)")
    if unanswered:
        fail(f"eep2hex.exe not signed: no time-stamping server answered: {' '.join(unanswered)}",
             "check the --timestamp URLs, or give another server of your certification authority")

def sign(args, environ):
    parser = Parser(SIGN_USAGE)
    parser.add_argument("--sign", nargs="?")  # its value optional here, so that --sign --help says the usage
    for option in ("--certs", "--pkcs11-module", "--pass-file", "--ca"):
        parser.add_argument(option)
    parser.add_argument("--timestamp", action="append", default=[])
    parser.add_argument("folder", nargs="?", default="")
    given = parser.read(args, needed=[("--sign", "--sign: the key is missing")])
    key, pass_file, roots = given.sign, given.pass_file, given.ca or DEFAULT_CA
    options = sign_options(given.certs, given.pkcs11_module, key)
    if pass_file:
        readable("--pass-file", pass_file)
    readable("--ca", roots)
    seconds = environ.get("EEP2HEX_TIMESTAMP_SECONDS") or "60"
    if not re.fullmatch("[1-9][0-9]{0,4}", seconds):
        fail(f"EEP2HEX_TIMESTAMP_SECONDS={visible(seconds)}: not a whole number of seconds from 1 to 99999",
             "give how long to wait for each time-stamping server, or leave it unset for 60 s")
    with build.working(given.folder, environ) as release:
        root = build.use_root(release, deps="sign")
        given_pass = None if pass_file else pin_of(key)
        # Signed here: a copy of the .exe built in the root; attached there to the .exe built again, the one published.
        build.release_in(release, "built", "build", root)
        work, exe = release.work, release.names["exe"]
        with open(f"{work}/signing.log", "w", encoding="utf-8", errors="replace") as log:
            def osslsigncode(*step):
                return subprocess.run(["osslsigncode", *step], stdout=log, stderr=subprocess.STDOUT,
                                      pass_fds=(given_pass,) if given_pass else ()).returncode
            if osslsigncode("sign", *options, "-readpass", pass_file or f"/dev/fd/{given_pass}", "-h", "sha256", "-n",
                            "VORLIX EEP creator", "-in", f"{work}/built/{exe}", "-out", f"{work}/signed.exe"):
                build.signing_failed("eep2hex.exe not signed", text_of(log.name), roots)
            timestamped(work, given.timestamp, int(seconds), log)
            if not given.timestamp:
                print("release: warning: no --timestamp: the signature is valid only until the certificate expires",
                      file=sys.stderr)
            log.flush()
            if osslsigncode("verify", "-CAfile", roots, "-TSA-CAfile", roots, "-in", f"{work}/signed.exe"):
                build.signing_failed("the signed eep2hex.exe does not verify", text_of(log.name), roots,
                                     "give the whole chain in --certs, and your CA's root with --ca")
            osslsigncode("extract-signature", "-pem", "-in", f"{work}/signed.exe", "-out",
                         f"{work}/in/{release.names['sig']}")
        build.release_in(release, "release", "attach", root, "the signature made", roots)
        if not filecmp.cmp(f"{work}/release/{exe}", f"{work}/signed.exe", shallow=False):
            fail("the .exe built with the signature attached is not the one signed and verified", build.HINT_CHECK)
        published(release, roots)
    return 0
