"""Signing on the host, where the maker's key is: osslsigncode's options for a key, its PIN typed at the terminal,
the signature made, timestamped and verified, and the one cause of a failure that osslsigncode's words tell."""
import getpass
import os
import re
import subprocess
import sys

from common import fail, readable, text_of, visible

# What osslsigncode says, by the one cause each tells, and what to do about it; it tells these by its words alone.
WORDS = [
    (r"PIN incorrect|mac verify failure", "wrong PIN or password", "check the PIN, or the password in --pass-file"),
    (r"key values mismatch", "the certificate is not the key's", "give the certificate of that key first in --certs"),
    (r"(?i:message digest.*MISMATCH)", "the signature does not fit the rebuilt eep2hex.exe",
     "give the eep2hex.exe.sig published beside this release's buildinfo"),
    (r"certificate purpose", "the certificate is not for code signing",
     "use a code-signing certificate (extended key usage Code Signing)"),
    (r"local issuer|self-signed certificate|not found in local repository", "the certificate does not lead to a root in"
     " {ca}", "{rootless}")]

def failed(what, log, ca, rootless=""):
    """WHAT failed, by the cause osslsigncode's LOG shows, and what to do (ROOTLESS for a chain to no root in CA)."""
    for words, cause, hint in WORDS:
        if re.search(words, log):
            fail(f"{what}: {cause.format(ca=visible(ca))}", hint.format(rootless=rootless))
    said = [line for line in log.splitlines() if line.strip() and line != "Failed"][-3:]
    fail(f"{what}: osslsigncode failed:" + "\n".join(f" {visible(line)}" for line in said),
         "see osslsigncode's words above")

def pin_of(key):
    """KEY's PIN or password, typed unechoed at the terminal, piped to osslsigncode: in no command line or sandbox."""
    try:  # getpass would read standard input where there is no terminal
        os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC))
    except OSError:
        fail(f"no --pass-file, and no terminal to ask for the PIN or password of {visible(key)} on",
             "give the PIN or password in a file only you can read with --pass-file")
    pin = getpass.getpass(f"PIN or password of {visible(key)}: ")
    given, giving = os.pipe()
    os.write(giving, pin.encode("utf-8", "surrogateescape") + b"\n")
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

def signed(work, exe, options, given_pass, urls, seconds, ca, signature):
    """The .exe EXE signed here with osslsigncode's OPTIONS (the password in a file, or piped: GIVEN_PASS), timestamped
    by the first of URLS to answer, verified against the CA bundle, and its signature extracted into SIGNATURE."""
    pass_file, piped = given_pass
    with open(f"{work}/signing.log", "w", encoding="utf-8", errors="replace") as log:
        def osslsigncode(*step):
            return subprocess.run(["osslsigncode", *step], stdout=log, stderr=subprocess.STDOUT,
                                  pass_fds=(piped,) if piped else ()).returncode
        if osslsigncode("sign", *options, "-readpass", pass_file or f"/dev/fd/{piped}", "-h", "sha256", "-n",
                        "VORLIX EEP creator", "-in", exe, "-out", f"{work}/signed.exe"):
            failed("eep2hex.exe not signed", text_of(log.name), ca)
        timestamped(work, urls, seconds, log)
        if not urls:
            print("release: warning: no --timestamp: the signature is valid only until the certificate expires",
                  file=sys.stderr)
        log.flush()
        if osslsigncode("verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", f"{work}/signed.exe"):
            failed("the signed eep2hex.exe does not verify", text_of(log.name), ca,
                   "give the whole chain in --certs, and your CA's root with --ca")
        if osslsigncode("extract-signature", "-pem", "-in", f"{work}/signed.exe", "-out", signature):
            failed("the signature of the signed eep2hex.exe could not be extracted", text_of(log.name), ca)
