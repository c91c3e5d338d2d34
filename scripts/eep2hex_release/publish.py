"""Publishing: the files a release made, and their buildinfo, placed in its folder all at once or not at all."""
import os
import signal
import tempfile

import buildinfo
from common import PARTS, fail, visible

HELD = {signal.SIGHUP, signal.SIGINT, signal.SIGTERM}

def place_in(release, source, files, gone=None):
    """The FILES of folder SOURCE go into the release's folder all at once or not at all: staged on its file system,
    flushed, then renamed into place with signals held off; GONE, where given, removed last."""
    folder = release.folder
    release.stage = tempfile.mkdtemp(prefix=".eep2hex-stage.", dir=folder)
    for name in files:
        if os.path.isdir(f"{folder}/{name}") and not os.path.islink(f"{folder}/{name}"):
            fail(f"{visible(f'{folder}/{name}')} is a folder, where the release puts a file",
                 "move that folder away, or give another folder")
        with open(f"{source}/{name}", "rb") as original:
            data = original.read()
        fd = os.open(f"{release.stage}/{name}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as staged:
            staged.write(data)
            os.fchmod(fd, 0o755 if name == release.names["exe"] else 0o644)
            staged.flush()
            os.fsync(fd)
    signal.pthread_sigmask(signal.SIG_BLOCK, HELD)
    try:
        for name in files:
            os.rename(f"{release.stage}/{name}", f"{folder}/{name}")
        if gone and (os.path.islink(f"{folder}/{gone}") or os.path.isfile(f"{folder}/{gone}")):
            os.unlink(f"{folder}/{gone}")
        os.rmdir(release.stage)
        release.stage, release.made_folder = "", False
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(fd)
        os.close(fd)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, HELD)

def publish(release, name):
    """The files the release made in the work folder's NAME and their buildinfo, of the identity, the root the build
    ran in (as debian-root described it into NAME.root) and the files' sums, placed in the folder, replacing an
    earlier release's (and its signature, where this one has none); the buildinfo, and the files' sums as sha256sum
    prints them."""
    source, files = f"{release.work}/{name}", release.names
    with open(f"{source}.root", encoding="utf-8") as root:
        described = root.read().rstrip("\n").split("\n")
    suite, arch, packages, origin = described[0].split(" ")
    made = described[1].split(" ", 1)[1] if len(described) > 1 else ""
    info = buildinfo.Buildinfo(release.version, release.commit, release.sde, suite, arch, origin, packages, made,
                               tuple(described[2:]))
    placed = []
    for part in PARTS:
        if os.path.isfile(f"{source}/{files[part]}"):
            with open(f"{source}/{files[part]}", "rb") as built:
                info.sums[part] = buildinfo.sum_of(built.read())
            placed.append(files[part])
    written = buildinfo.write(info)
    with open(f"{source}/{files['buildinfo']}", "wb") as record:
        record.write(written)
    place_in(release, source, placed + [files["buildinfo"]], None if info.sums.get("sig") else files["sig"])
    sums = [f"{info.sums[part].split()[0]}  {files[part]}" for part in PARTS if info.sums.get(part)]
    return info, "".join(f"{line}\n" for line in sums + [f"{buildinfo.sum_of(written).split()[0]}  {files['buildinfo']}"])

