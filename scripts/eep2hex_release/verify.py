"""The --verify verb: a release against rebuilders' signed statements, one vote a signing key."""
import base64
import glob
import os
import re
import shutil
import subprocess

import buildinfo
import signing_key
from common import PARTS, Parser, Stop, fail, names, read_given, read_regular, visible
from folders import work_folder

USAGE = """Usage:
  bash scripts/release --verify FOLDER --attestations DIR --trust ALLOWED_SIGNERS [--revoked FILE] --min K
Example:
  bash scripts/release --verify ~/Downloads/eep2hex --attestations statements --trust allowed_signers --min 2
"""
CAP = 65536  # a buildinfo's or statement's size at most
LIST_CAP = 1 << 20  # an allowed_signers file's or revocation list's size at most
STATEMENTS_CAP = 256  # statements read from the folder at most: each takes three runs of ssh-keygen
# Only ssh-keygen's words tell a key outside its allowed_signers line's dates, or a line not allowing our namespace.
OUTSIDE_DATES = re.compile(r"key has expired|not yet valid")
NOT_THIS_NAMESPACE = "not permitted for use in signature namespace"

def listed_keys(text):
    """The keys of TEXT's lines of the allowed_signers form (principals, options where any, a key type and key), each
    (whether its line trusts it as a certificate authority, the key in base64)."""
    keys = []
    for words in (line.split() for line in text.splitlines()):
        if words and not words[0].startswith(("#", "ssh-", "ecdsa-", "sk-")):
            keys += [("cert-authority" in ",".join(words[1:at]).split(","), words[at + 1])
                     for at in range(1, len(words) - 1)
                     if re.match(r"(ssh|ecdsa-sha2|sk)-", words[at]) and words[at + 1].startswith("AAAA")][:1]
    return keys

def trusted_keys(text):
    """The fingerprints of the keys TEXT's allowed_signers lines trust as themselves, not as authorities."""
    return {signing_key.fingerprint(base64.b64decode(key)) for authority, key in listed_keys(text)
            if not authority and len(key) % 4 == 0 and re.fullmatch("[A-Za-z0-9+/]+=*", key)}

def ssh_keygen(*args, statement=None):
    """ssh-keygen -Y ARGS, STATEMENT its input: whether it succeeded, and what it said."""
    done = subprocess.run(["ssh-keygen", "-Y", *args], input=statement, capture_output=True)
    return done.returncode == 0, (done.stdout + done.stderr).decode("utf-8", "replace")

def judge(path, work, given, release):
    """The statement at PATH (.attest, its .sig beside it, copied into WORK) judged for RELEASE (its buildinfo, and
    that buildinfo's "SHA256 NAME"), against the --trust and --revoked files GIVEN (a name, or None), through their
    copies in WORK: (key, authority, statement, differs) where it counts, else why it is ignored."""
    (trust, revoked), sig_file = given, os.path.join(work, "s.sig")
    trusted, unlisted = os.path.join(work, "allowed_signers"), revoked and os.path.join(work, "revoked")
    data, sig = read_regular(path, CAP), read_regular(f"{path}.sig", CAP)
    if data is None or sig is None or len(data) > CAP or len(sig) > CAP:
        return "malformed: it or its .sig is no regular file of at most 64 KiB"
    try:
        key, authority, namespace = signing_key.signer(sig.decode("ascii"))
    except (KeyError, ValueError):  # a UnicodeError is a ValueError
        return "bad signature"
    if namespace != buildinfo.NAMESPACE:
        return "wrong namespace"
    with open(sig_file, "wb") as copy:
        copy.write(sig)
    if not ssh_keygen("check-novalidate", "-n", namespace, "-s", sig_file, statement=data)[0]:
        return "bad signature"
    found, signers = ssh_keygen("find-principals", "-s", sig_file, "-f", trusted)
    if not found:
        return (f"outside its validity dates in {visible(trust)}" if OUTSIDE_DATES.search(signers) else
                f"unknown key {key}: no line of {visible(trust)} holds it or its certificate's authority")
    said = buildinfo.read_statement(data)
    if not said:
        return "malformed"
    checked = ("-f", trusted, "-I", said.rebuilder, "-n", namespace, "-s", sig_file)
    good, words = ssh_keygen("verify", *checked, statement=data)
    if not good:
        return (f"its line in {visible(trust)} does not allow namespace {namespace}: add namespaces=\"{namespace}\""
                if NOT_THIS_NAMESPACE in words else
                f"bad signature: made by {visible(' or '.join(signers.splitlines()))}, not by {said.rebuilder}")
    if revoked and not ssh_keygen("verify", *checked, "-r", unlisted, statement=data)[0]:
        return f"revoked: {said.rebuilder}'s key is in {visible(revoked)}"
    info, info_sum = release
    if (said.version, said.commit, said.buildinfo) != (info.version, info.commit, info_sum):
        return "another release: " + "; ".join(f"the {what} {theirs}, not {ours}" for what, theirs, ours in (
            ("version", said.version, info.version), ("commit", said.commit, info.commit),
            ("buildinfo's sum", said.buildinfo[:64], info_sum[:64])) if theirs != ours)
    files = names(info.version)
    differs = [f"{files[part]} rebuilt {said.sums.get(part) or 'none'}, released {info.sums.get(part) or 'none'}"
               for part in PARTS if said.sums.get(part, "") != info.sums.get(part, "")]
    return key, authority, said, differs

def count(folder, judge_one):
    """Each statement in FOLDER (dotted names too) judged by JUDGE_ONE (a path: what judge gives), what is said of it
    printed; the votes by key: [rebuilder, agrees, authority]. A key that says both, in any files, dissents."""
    votes, paths = {}, sorted(glob.glob(os.path.join(glob.escape(folder), "*"), include_hidden=True), key=os.fsencode)
    statements = sum(path.endswith(".attest") for path in paths)
    if statements > STATEMENTS_CAP:
        fail(f"--attestations {visible(folder)} holds {statements} statements, more than the {STATEMENTS_CAP} it reads",
             "give a folder of this release's statements alone", 2)
    for path in paths:
        name = visible(os.path.basename(path))
        if path.endswith(".attest.sig") and os.path.lexists(path[:-4]):
            continue
        found = judge_one(path) if path.endswith(".attest") else "not a statement"
        if isinstance(found, str):
            print(f"{name}: IGNORED, {found}")
            continue
        key, authority, said, differs = found
        agrees = not differs and said.verdict == "same"
        if key in votes:
            rebuilder, agreed, _ = votes[key]
            votes[key][1] = agreed and agrees
            print(f"{name}: IGNORED, a second statement of the key counted as {rebuilder}"
                  + (", which says otherwise: that key dissents" if agreed != agrees else ""))
            continue
        votes[key] = [said.rebuilder, agrees, authority]
        print(f"{name}: AGREE, {said.rebuilder}" if agrees else
              f"{name}: DISAGREE, {said.rebuilder}: {'; '.join(differs) or 'its verdict is differs'}")
    return votes

def verdict(votes, least, judged, listed):
    """The release JUDGED's verdict and exit status: rejected where a key dissents or fewer than LEAST keys agree; the
    keys counted are those the trust file lists (LISTED, by fingerprint) and those that voted through an authority."""
    dissent = sorted(rebuilder for rebuilder, agrees, _ in votes.values() if not agrees)
    via = [authority for _, agrees, authority in votes.values() if agrees and authority]
    silent = len(set(listed) - set(votes))
    tally = f"{len(votes) - len(dissent)} of {len(votes) + silent} trusted keys agree" + (
        f" ({silent} made no statement)" if silent else "") + "".join(
        f", {via.count(authority)} of them certified by the authority {authority}" for authority in sorted(set(via))
    ) + f"; {least} needed"
    if dissent:
        return f"rejected: {judged}: {' '.join(dissent)} rebuilt other bytes; {tally}", 1
    if len(votes) - len(dissent) < least:
        return f"rejected: {judged}: {tally}", 1
    return f"accepted: {judged}: {tally}", 0

def folder_given(option, path, hint):
    """A stop, with HINT, where PATH, given with OPTION, is no folder: saying whether there is none or it is a file."""
    if not os.path.isdir(path):
        fail(f"{option} {visible(path)}: " + ("a file, where a folder is wanted" if os.path.exists(path) else
                                              "no such folder"), hint, 2)

def read_lists(trust, revoked):
    """The --trust file's bytes, which must hold a line of the allowed_signers form, and the --revoked file's (None
    where none is given), each read once as a regular file of at most LIST_CAP bytes."""
    trusted = read_given("--trust", trust, LIST_CAP, "your allowed_signers file", 2)
    if not listed_keys(trusted.decode("utf-8", "replace")):
        fail(f"--trust {visible(trust)} holds no line of the allowed_signers form", "write one a rebuilder you trust:"
             f' PRINCIPAL namespaces="{buildinfo.NAMESPACE}" KEYTYPE KEY (a .pub file\'s first two fields)', 2)
    return trusted, read_given("--revoked", revoked, LIST_CAP, "the revocation list", 2
                               ) if revoked else None

def main(args, environ):
    parser = Parser(USAGE)
    parser.add_argument("--verify", nargs="?")  # its value optional here, so that --verify --help says the usage
    for option in ("--attestations", "--trust", "--revoked", "--min"):
        parser.add_argument(option)
    needed = [("--verify", "--verify: the release's folder is missing")] + [
        (option, f"{option} is missing") for option in ("--attestations", "--trust", "--min")]
    given = parser.read(args, needed)
    folder, statements, trust, revoked, least = given.verify, given.attestations, given.trust, given.revoked, given.min
    if not re.fullmatch("[1-9][0-9]{0,2}", least):
        fail(f"--min {visible(least)}: not a number from 1 to 999", "give how many trusted keys must agree", 2)
    folder_given("--verify", folder, "give the folder of a release's files and its buildinfo")
    folder_given("--attestations", statements, "give the folder of the statements")
    lists = read_lists(trust, revoked)
    infos = glob.glob(os.path.join(glob.escape(folder), "eep2hex-*-Windows.buildinfo"))
    data = read_regular(infos[0], CAP) if len(infos) == 1 else None
    if data is None or len(data) > CAP:
        fail(f"{visible(folder)} holds no release: no one regular eep2hex-VERSION-Windows.buildinfo",
             "give the folder of a release's files and its buildinfo", 2)
    try:
        info = buildinfo.read(data, visible(infos[0]))
    except Stop as stop:
        raise Stop(stop.message, stop.hint, 2) from None
    present, changed, _ = buildinfo.beside(folder, info)
    missing = [name for part, name in names(info.version).items() if info.sums.get(part) and name not in present]
    if missing:
        fail(f"{visible(folder)} lacks {', '.join(missing)}, which its buildinfo names",
             "put the release's files beside its buildinfo, as regular files, not links", 2)
    judged = f"eep2hex {info.version} at commit {info.commit}"
    if changed:
        fail(f"rejected: {judged}: {' '.join(changed)} in {visible(folder)} not the file the buildinfo names, so no"
             " statement is counted", "get the release's files again")
    release = (info, buildinfo.info_sum(data, info.version))
    work = work_folder(environ)  # not in TMPDIR, where another user could swap the lists ssh-keygen reads
    try:
        for name, kept in zip(("allowed_signers", "revoked"), lists):
            if kept is not None:
                with open(os.path.join(work, name), "wb") as copy:
                    copy.write(kept)
        votes = count(statements, lambda path: judge(path, work, (trust, revoked), release))
    finally:
        shutil.rmtree(work)
    said, status = verdict(votes, int(least), judged, trusted_keys(lists[0].decode("utf-8", "replace")))
    print(said)
    return status
