"""The --rebuild verb: a published release rebuilt from its buildinfo with this checkout's own tooling, in a root of
the buildinfo's packages, and whether every file is the same bytes; with --attest, a signed statement of it."""
import os
import pathlib
import re
import shutil
import subprocess
from datetime import datetime, timedelta, timezone

import build
import buildinfo
import sandbox
from common import (DEFAULT_CA, PARTS, STAMP_FORMAT, Interrupted, Parser, Stop, fail, read_given, read_regular,
                    read_signature, readable, said, visible)
from publish import place_in, publish

USAGE = """Usage:
  bash scripts/release --rebuild BUILDINFO [--attach SIGNATURE [--ca ROOTS]]
                       [--mirror SOURCE... | --snapshot] [--attest KEY] [FOLDER]
--snapshot: from Debian's snapshot archive at the time the buildinfo's root was made; EEP2HEX_SNAPSHOT
(http://snapshot.debian.org) may name a copy of it, apt's options first: '[trusted=yes] copy:///srv/kept'.
--attest KEY: a statement of the rebuild, signed with KEY (a private key file, or a public one whose private half
is in ssh-agent or on a FIDO token; its comment is the rebuilder's principal).
Examples:
  bash scripts/release --rebuild ~/Downloads/eep2hex-003.b-Windows.buildinfo /tmp/rebuild
  bash scripts/release --rebuild eep2hex-003.b-Windows.buildinfo --attach eep2hex.exe.sig --snapshot
"""
KEY_CAP = 65536  # an SSH key file's size at most: an RSA key of 16384 bits is 13 KiB

def public_half(key, given):
    """KEY's public half's first line, "TYPE BASE64 COMMENT": KEY's own bytes GIVEN where it is public, else KEY.pub
    beside it, else what ssh-keygen derives from KEY where it is not locked; b"" where none is there."""
    if not re.match(rb"(ssh|ecdsa-sha2|sk)-", given):
        given = read_regular(f"{key}.pub", KEY_CAP) or derived_public(key)
    return given.split(b"\n")[0]

def derived_public(key):
    """The public half ssh-keygen derives from the private KEY, where it is not locked; else b""."""
    derived = subprocess.run(["ssh-keygen", "-y", "-P", "", "-f", key], stdin=subprocess.DEVNULL, capture_output=True)
    return derived.stdout if derived.returncode == 0 else b""

def principal_of(key):
    """The rebuilder's principal, the comment of KEY's public half, checked before any work; where KEY is public, its
    private half must be beside it or in ssh-agent (a FIDO token's too)."""
    shown, given = f"--attest {visible(key)}", read_given("--attest", key, KEY_CAP, "your key file", 2)
    public = public_half(key, given)
    fields = public.decode("ascii", "replace").split()
    # Whether the line is a key whole, ssh-keygen's exit status says.
    if len(fields) < 2 or subprocess.run(["ssh-keygen", "-l", "-f", "-"], input=public, capture_output=True).returncode:
        fail(f"{shown}: not an SSH key (a locked private key needs its .pub beside it)",
             "give your allowed_signers line's key", 2)
    if len(fields) != 3 or not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._@+-]*", fields[2]):
        fail(f"{shown}: its comment names no principal", "give it your principal as its comment: ssh-keygen -c -C NAME"
             " -f KEY", 2)
    if given.startswith(fields[0].encode()) and not (key.endswith(".pub") and os.path.isfile(key[:-4])):
        listed = subprocess.run(["ssh-add", "-L"], capture_output=True, text=True)
        agent = listed.stdout.split("\n") if listed.returncode == 0 else []  # no agent, or none of its keys
        if not any(line.split()[1:2] == fields[1:2] for line in agent):
            fail(f"{shown}: a public key whose private half is neither beside it nor in ssh-agent",
                 "give the private key file, or add it to the agent: ssh-add", 2)
    return fields[2]

def snapshot_at(claim, stamp, environ):
    """The suites the root was made from, in the snapshot archive (EEP2HEX_SNAPSHOT, apt's options first) at STAMP."""
    base, options = environ.get("EEP2HEX_SNAPSHOT") or "http://snapshot.debian.org", "check-valid-until=no"
    given = re.fullmatch(r"\[([^]]*)\] +(.*)", base)
    if given:
        options, base = f"{options} {given.group(1)}", given.group(2)
    return [f"deb [{options}] {base}/archive/debian{'-security' if suite.endswith('-security') else ''}/{stamp}/ "
            f"{suite} main" for suite in (line.split(" ")[0] for line in claim.mirrors)]

def attest(release, key, principal, verdict, data, built):
    """The statement of this rebuild, signed here on the host with KEY, put into the folder beside the files."""
    name = f"{release.names['stem']}.{principal}.attest"
    said = buildinfo.Statement(release.version, release.commit, buildinfo.info_sum(data, release.version), principal,
                               verdict, datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"), dict(built.sums))
    pathlib.Path(f"{release.work}/{name}").write_bytes(buildinfo.write_statement(said))
    with open(f"{release.work}/attest.log", "wb") as log:
        if subprocess.run(["ssh-keygen", "-Y", "sign", "-f", key, "-n", buildinfo.NAMESPACE, f"{release.work}/{name}"],
                          stdout=subprocess.DEVNULL, stderr=log).returncode:
            fail(f"the statement was not signed: {build.shown(log.name)}", "check the key given with --attest")
    place_in(release, release.work, [name, f"{name}.sig"])
    print(f"rebuild: attested as {principal}: {visible(os.path.join(release.folder, name))} and its .sig")

def diffoscope(release, ready, name, copy):
    """diffoscope's report on the file NAME, released (COPY) and rebuilt, in the folder: diffoscope parses what it is
    given with many tools, so it sees only copies of the two files, in a sandbox on the host's own programs."""
    if not shutil.which("diffoscope") or copy is None:
        return
    at = f"{release.work}/{name}.diff"
    os.makedirs(f"{at}/release")
    os.makedirs(f"{at}/rebuilt")
    pathlib.Path(f"{at}/release/{name}").write_bytes(copy)
    shutil.copyfile(f"{release.folder}/{name}", f"{at}/rebuilt/{name}")
    subprocess.run(["chmod", "-R", "a+rX", at], check=True)
    request = sandbox.Request("", sandbox.HOST, (("ro", at, "/diff"), ("env", "PATH", "/usr/bin:/bin"),
                                                 ("env", "LC_ALL", "C.UTF-8")), ("diffoscope", "--text", "-",
                              f"/diff/release/{name}", f"/diff/rebuilt/{name}"), release.limits)
    try:  # a stop of diffoscope's is said, and the report placed as far as it goes: the verdict stands without it
        with open(f"{release.work}/{name}.diffoscope.txt", "wb") as report:
            bound = build.in_sandbox(ready.root, request, report.fileno()).bound
        if bound:
            sandbox.stopped_by(bound, "diffoscope", release.limits)
    except Interrupted:
        raise
    except Stop as stop:
        said(stop, "release")
    place_in(release, release.work, [f"{name}.diffoscope.txt"])
    print(f"rebuild: diffoscope's report on {name}: {visible(f'{release.folder}/{name}.diffoscope.txt')}")

def signature_of(claim, shown, signature, ca):
    """The bytes of SIGNATURE, given with --attach, read once (the bytes checked are the bytes attached), where the
    release of the buildinfo SHOWN (CLAIM) was signed and its sum is the one CLAIM names; None where it was not."""
    if not claim.sums.get("sig"):
        if signature:
            fail(f"the release of {shown} was not signed", "leave out --attach")
        return None
    if not signature:
        fail(f"the release of {shown} was signed", "give its eep2hex.exe.sig with --attach")
    attached = read_signature(signature)
    readable("--ca", ca)
    if buildinfo.sum_of(attached) != claim.sums["sig"]:
        fail(f"{visible(signature)} is not the release's eep2hex.exe.sig: its sum is not the buildinfo's",
             "give the eep2hex.exe.sig published beside the buildinfo")
    return attached

def parsed(args):
    """--rebuild's command line read: its options and FOLDER."""
    parser = Parser(USAGE)
    parser.add_argument("--rebuild", nargs="?")  # its value optional here, so that --rebuild --help says the usage
    for option in ("--attach", "--ca", "--attest"):
        parser.add_argument(option)
    sources = parser.add_mutually_exclusive_group()
    sources.add_argument("--mirror", action="append", default=[])
    sources.add_argument("--snapshot", action="store_true")
    parser.add_argument("folder", nargs="?", default="")
    given = parser.read(args, needed=[("--rebuild", "--rebuild: the buildinfo is missing")])
    if given.ca and not given.attach:
        parser.error("--ca goes with --attach: it names the roots the attached signature leads to")
    return given

def main(args, environ):
    given = parsed(args)
    info_path, signature, key, mirrors = given.rebuild, given.attach, given.attest, given.mirror
    ca, shown = given.ca or DEFAULT_CA, visible(info_path)
    # The buildinfo and the files beside it are hostile input, read once as copies; the buildinfo first, as given.
    data = read_given("--rebuild", info_path, 65536, "the buildinfo")
    limits = sandbox.limits(environ)
    folder, next_to = build.folder_of(given.folder, environ)[0], os.path.dirname(os.path.realpath(info_path))
    if os.path.isdir(folder) and os.path.isdir(next_to) and os.path.samefile(folder, next_to):  # links too
        fail(f"{visible(folder)} holds the buildinfo, which the rebuild would replace", "give another folder to rebuild into")
    principal = principal_of(key) if key else None
    claim = buildinfo.read(data, shown)
    if build.git("cat-file", "-e", f"{claim.commit}^{{commit}}").returncode:
        fail(f"{shown} is of commit {claim.commit}, which is not in {visible(build.SOURCE)}", "fetch it into this "
             f"clone, from the repository the release names: git -C {build.SOURCE} fetch REPOSITORY")
    attached = signature_of(claim, shown, signature, ca)
    missing_hint = None
    if given.snapshot:
        if not claim.made:
            fail(f"{shown} was made before buildinfos recorded the mirrors of their root, so --snapshot cannot tell"
                 " where its packages are", "give mirrors that hold them with --mirror (docs/releases.md,"
                 " \"Rebuilding a published release\")")
        mirrors = snapshot_at(claim, claim.made, environ)
        later = (datetime.strptime(claim.made, STAMP_FORMAT) + timedelta(hours=6)).strftime(STAMP_FORMAT)
        missing_hint = (f"the archive may not yet have imported, at {claim.made}, the indexes the root was made "
                        "from: try its next import, 6 hours later, " + " ".join(
                            f"--mirror '{line}'" for line in snapshot_at(claim, later, environ)))
    with build.working(folder, environ, claim.commit, claim.sde, limits) as release:
        if release.version != claim.version:
            fail(f"{shown} says eep2hex {claim.version}, but its commit holds {release.version}",
                 "give the buildinfo published beside the release's zip")
        if signature:
            pathlib.Path(release.work, "in", release.names["sig"]).write_bytes(attached)
        with build.prepared(release, (claim.suite, claim.arch, claim.packages), mirrors,
                           missing_hint=missing_hint) as ready:
            build.release_in(release, ready, "release", "attach" if signature else "build", signature, ca)
            built, _ = publish(release, ready, "release")  # the files stay, to be looked at
            return verdict(release, ready, claim, built, next_to, data, key, principal)

def verdict(release, ready, claim, built, next_to, data, key, principal):
    """The rebuilt files and the regular ones beside the buildinfo (named first) against it: 0 if all agree, else 1."""
    files = release.names
    differ = [files[part] for part in PARTS if built.sums.get(part, "") != claim.sums.get(part, "")]
    claimed = [files[part] for part in PARTS if claim.sums.get(part)]
    present, changed, copies = buildinfo.beside(next_to, claim)
    for name in changed:
        print(f"rebuild: your {visible(os.path.join(next_to, name))} is not the file the buildinfo names")
    if key:
        attest(release, key, principal, "differs" if differ else "same", data, built)
    if not differ:
        if changed:
            print(f"rebuild: the same bytes as the buildinfo names, but your {', '.join(changed)} beside it "
                  f"{'is' if len(changed) == 1 else 'are'} other bytes")
            return 1
        if present:
            print(f"rebuild: the same bytes as the buildinfo names and as the files beside it: {', '.join(claimed)}")
        else:
            print(f"rebuild: the same bytes as the buildinfo names: {', '.join(claimed)}; no release file stands beside"
                  f" it: check a download with: echo '{claim.sums['zip'].split()[0]}  {files['zip']}' | sha256sum -c")
        return 0
    for name in differ:
        diffoscope(release, ready, name, copies.get(name))
    print(f"rebuild: not the same bytes as the buildinfo names: {', '.join(differ)}")
    return 1
