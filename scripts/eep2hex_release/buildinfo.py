"""A release's buildinfo (Debian's .buildinfo form, deb822) and a rebuilder's statement, each with one writer and one
reader, which trusts no file: each field only in its grammar, the file only where the writer makes it to the byte."""
import dataclasses
import datetime
import hashlib
import logging
import os
import re
import time

from debian import deb822

from common import PARTS, PLAIN, STAMP_FORMAT, fail, names, read_regular, visible

# python3-debian says what it cannot parse through its logger, which would print hostile text raw: that goes nowhere,
# as a line it could not parse leaves the field unlike what write makes, and that is what is said.
logging.getLogger("debian").addHandler(logging.NullHandler())
logging.getLogger("debian").propagate = False
STEP_INTERFACE = "2"  # the release step's: Release-Step 2 calls "release-step build|attach ZIP"
NAMESPACE = "eep2hex-rebuild-v1"  # what ssh-keygen -Y signs statements under
SUM = r"[0-9a-f]{64} [0-9]{1,12}"  # "SHA256 SIZE", as sum_of gives it
STAMP = r"[0-9]{8}T[0-9]{6}Z"
MIRROR = rf"{PLAIN} [a-z][a-z0-9+]*://[A-Za-z0-9._~/:@+-]* {STAMP}"  # "SUITE URL STAMP"
PACKAGE = r" ([a-z0-9][a-z0-9.+-]*) \(= ([A-Za-z0-9.+~:-]+)\),?"

@dataclasses.dataclass
class Buildinfo:
    """What was released: the identity, the root built in (suite, architecture, origin, packages "PACKAGE=VERSION,...",
    when it was made and from which mirrors, where known) and each file's sum ("SHA256 SIZE") by part."""
    version: str
    commit: str
    sde: str
    suite: str
    arch: str
    origin: str
    packages: str
    made: str = ""
    mirrors: tuple = ()
    sums: dict = dataclasses.field(default_factory=dict)
    step: str = STEP_INTERFACE

def sum_of(data):
    """ "SHA256 SIZE" of DATA, as the buildinfo lists a file."""
    return f"{hashlib.sha256(data).hexdigest()} {len(data)}"

def sum_of_file(path):
    """sum_of the file PATH, read a MiB at a time: a build's file is not taken into memory whole."""
    summed, size = hashlib.sha256(), 0
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            summed.update(chunk)
            size += len(chunk)
    return f"{summed.hexdigest()} {size}"

def root_environment(sde):
    """The build's whole environment."""
    return {"HOME": "/nonexistent", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "SOURCE_DATE_EPOCH": sde, "TZ": "UTC"}

def lines(*values):
    return "".join(f"\n {value}" for value in values)

def write(info):
    """The buildinfo INFO, as bytes."""
    made = {"Build-Root-Made": info.made, "Build-Mirrors": lines(*info.mirrors)} if info.made else {}
    depends = ",\n ".join(f"{name} (= {version})" for name, _, version in
                          (package.partition("=") for package in info.packages.split(",") if package))
    checksums = (f"{info.sums[part]} {names(info.version)[part]}" for part in PARTS if info.sums.get(part))
    environment = (f'{name}="{value}"' for name, value in root_environment(info.sde).items())
    return deb822.Deb822({
        "Format": "1.0", "Source": "eep2hex", "Version": info.version, "Commit": info.commit,
        "Release-Step": info.step, "Checksums-Sha256": lines(*checksums), "Build-Origin": info.origin,
        "Build-Architecture": info.arch, "Build-Suite": info.suite,
        "Build-Date": time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(info.sde or 0))), **made,
        "Installed-Build-Depends": lines(depends), "Environment": lines(*environment)}).dump().encode()

def a_time(stamp):
    """STAMP where it names a time that can be, else "": 20261399T999999Z fits the grammar, but no calendar."""
    try:
        return datetime.datetime.strptime(stamp, STAMP_FORMAT).strftime(STAMP_FORMAT) if stamp else ""
    except ValueError:
        return ""

def not_ours(why, shown):
    fail(f"{shown} is no buildinfo of an eep2hex release: {why}", "give the buildinfo published beside the release's zip")

def first_difference(data, rendered):
    """Why DATA is not RENDERED, by the first line that differs, its control characters made visible."""
    have, want = data.split(b"\n"), rendered.split(b"\n")[:-1]
    number = next((at for at, line in enumerate(have, 1) if at > len(want) or line != want[at - 1]), len(have) + 1)
    if number > len(have) == len(want):  # no line differs, and there are as many: the last lacks its line feed
        return "its last line has no line feed"
    if number > data.count(b"\n"):
        return f"it ends after line {number - 1}"
    return f"line {number}: {visible(have[number - 1].decode('utf-8', 'surrogateescape'))}"

def read(data, shown):
    """The buildinfo DATA (bytes; SHOWN, how to name it), as write takes it; else a stop naming why not."""
    # What is no UTF-8 is read as U+FFFD, which no grammar takes, so it cannot render again the same.
    text = data.decode("utf-8", "replace")
    if not text.startswith("Format: 1.0\nSource: eep2hex\n"):
        not_ours("it does not start with Format: 1.0, Source: eep2hex", shown)
    fields = deb822.BuildInfo(text)

    def field(name, grammar):
        value = fields.get(name, "")
        return value if isinstance(value, str) and re.fullmatch(grammar, value) else ""

    def listed(name, grammar):
        return [line[1:] for line in fields.get(name, "").split("\n")[1:] if re.fullmatch(grammar, line)]

    step = field("Release-Step", "[0-9]{1,3}")
    if not step:
        fail(f"{shown} was made before releases recorded their release step, so this tooling cannot rebuild it",
             "rebuild it with its own commit's scripts, in a clone you would trust with your machine, as the docs of"
             " that commit say")
    if step != STEP_INTERFACE:
        fail(f"{shown} names release step {step}, which this tooling does not know",
             "rebuild it from a newer clone of the repository")
    version = field("Version", PLAIN)
    try:
        sde = fields.get_environment().get("SOURCE_DATE_EPOCH", "")
    except ValueError:  # its quoting broken: no environment, and so not what write makes
        sde = ""
    info = Buildinfo(version, field("Commit", "[0-9a-f]{40}"), sde if re.fullmatch("[0-9]{1,12}", sde) else "",
                     field("Build-Suite", PLAIN), field("Build-Architecture", PLAIN), field("Build-Origin", PLAIN),
                     packages_of(fields), a_time(field("Build-Root-Made", STAMP)),
                     tuple(listed("Build-Mirrors", f" {MIRROR}")), sums_of(fields, version), step)
    rendered = write(info)
    if data != rendered:
        not_ours(first_difference(data, rendered), shown)
    # A field there but empty ("Version: ") reads as one its grammar refuses, and so renders again the same: refused.
    if not all((info.version, info.commit, info.suite, info.arch, info.origin, info.sde, info.packages,
                info.sums.get("exe"), info.sums.get("zip"), info.sums.get("sums"))):
        not_ours("a field of it is empty", shown)
    return info

def sums_of(fields, version):
    """The "SHA256 SIZE" of each of release VERSION's files its Checksums-Sha256 names, by part, as python3-debian
    reads them; what no grammar takes is left out, and so does not render again the same."""
    parts = {names(version)[part]: part for part in PARTS} if version else {}
    sums = {}
    for entry in fields.get("Checksums-Sha256", []) if isinstance(fields.get("Checksums-Sha256"), list) else []:
        checksum = f"{entry.get('sha256', '')} {entry.get('size', '')}"
        if entry.get("name") in parts and re.fullmatch(SUM, checksum):
            sums.setdefault(parts[entry["name"]], checksum)
    return sums

def packages_of(fields):
    """Installed-Build-Depends as "PACKAGE=VERSION,...", each exactly "PACKAGE (= VERSION)" as python3-debian reads
    it."""
    found = []
    for alternatives in fields.relations.get("installed-build-depends", []):
        relation = alternatives[0] if len(alternatives) == 1 else {}
        wanted = relation.get("version") or ("", "")
        given = f"{relation.get('name')}={wanted[1]}"
        if wanted[0] == "=" and re.fullmatch(PACKAGE, f" {relation.get('name')} (= {wanted[1]})"):
            found.append(given)
    return ",".join(found)

@dataclasses.dataclass
class Statement:
    """A rebuilder's statement of what it rebuilt: the release (version, commit, and its buildinfo as
    "SHA256 NAME"), who rebuilt it, "same" or "differs", when (UTC), and each rebuilt file's sum by part."""
    version: str
    commit: str
    buildinfo: str
    rebuilder: str
    verdict: str
    date: str
    sums: dict = dataclasses.field(default_factory=dict)

def beside(folder, info):
    """Of the files INFO names, those standing in FOLDER as regular files, those of them that are not the file it names
    (one larger than 64 MiB is cut short, and so differs), and their bytes by name."""
    files, changed, copies = names(info.version), [], {}
    for part in (part for part in PARTS if info.sums.get(part)):
        data = read_regular(os.path.join(folder, files[part]), 1 << 26)
        if data is not None:
            copies[files[part]] = data
            if sum_of(data) != info.sums[part]:
                changed.append(files[part])
    return list(copies), changed, copies

def info_sum(data, version):
    """ "SHA256 NAME", the buildinfo DATA of release VERSION as a statement names it."""
    return f"{hashlib.sha256(data).hexdigest()} {names(version)['buildinfo']}"

def write_statement(said):
    files = names(said.version)
    return (f"Format: eep2hex-rebuild-statement 1\nProject: eep2hex\nVersion: {said.version}\nCommit: {said.commit}\n"
            f"Buildinfo: {said.buildinfo}\nRebuilder: {said.rebuilder}\nVerdict: {said.verdict}\nDate: {said.date}\n"
            + "".join(f"{said.sums[part]} {files[part]}\n" for part in PARTS if said.sums.get(part))).encode()

def read_statement(data):
    """The statement DATA where it is, to the byte, what write_statement makes of its fields, all given; else None."""
    text = data.decode("utf-8", "surrogateescape")

    def field(name, grammar):
        found = re.search(rf"^{name}: ({grammar})$", text, re.M)
        return found.group(1) if found else ""

    version = field("Version", PLAIN)
    if not version:
        return None
    files = names(version)
    said = Statement(version, field("Commit", "[0-9a-f]{40}"),
                     field("Buildinfo", rf"[0-9a-f]{{64}} {re.escape(files['buildinfo'])}"),
                     field("Rebuilder", r"[A-Za-z0-9][A-Za-z0-9._@+-]*"), field("Verdict", "same|differs"),
                     field("Date", r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"))
    for part in PARTS:
        found = re.search(rf"^({SUM}) {re.escape(files[part])}$", text, re.M)
        if found:
            said.sums[part] = found.group(1)
    whole = all((said.commit, said.buildinfo, said.rebuilder, said.verdict, said.date, said.sums.get("exe"),
                 said.sums.get("zip"), said.sums.get("sums")))
    return said if whole and write_statement(said) == data else None
