"""Publishing: the files a release made, and their buildinfo, placed in its folder all at once or not at all."""
import os
import pathlib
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
        fd = os.open(f"{release.stage}/{name}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as staged:
            staged.write(pathlib.Path(f"{source}/{name}").read_bytes())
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
    """The files in the work folder's NAME and their buildinfo (of NAME.root and their sums) placed in the folder over
    an earlier release's (its .sig gone where this one has none); gives the buildinfo, the sums as sha256sum prints."""
    source, files = f"{release.work}/{name}", release.names
    described = pathlib.Path(f"{source}.root").read_text(encoding="utf-8").rstrip("\n").split("\n")
    suite, arch, packages, origin = described[0].split(" ")
    made = described[1].split(" ", 1)[1] if len(described) > 1 else ""
    info = buildinfo.Buildinfo(release.version, release.commit, release.sde, suite, arch, origin, packages, made,
                               tuple(described[2:]))
    for part in PARTS:
        if os.path.isfile(f"{source}/{files[part]}"):
            info.sums[part] = buildinfo.sum_of(pathlib.Path(f"{source}/{files[part]}").read_bytes())
    written = buildinfo.write(info)
    pathlib.Path(f"{source}/{files['buildinfo']}").write_bytes(written)
    sums = {**info.sums, "buildinfo": buildinfo.sum_of(written)}  # by part, in the order of PARTS, the buildinfo last
    place_in(release, source, [files[part] for part in sums], None if "sig" in sums else files["sig"])
    return info, "".join(f"{sums[part].split()[0]}  {files[part]}\n" for part in sums)

