"""Publishing: the files a release made, and their buildinfo, placed in its folder all at once or not at all."""
import os
import pathlib
import secrets
import shutil
import stat

import buildinfo
from common import PARTS, fail, signals_held, visible
from folders import entry_of

def place_in(release, source, files, gone=None):
    """The FILES of folder SOURCE go into the release's folder all at once or not at all: staged on its file system,
    flushed, then renamed into place with signals held off; GONE, where given, removed last. Every write goes through
    the folder's descriptor, held since it was judged, never its path; the stage goes however this ends."""
    folder = release.held.fd
    for name in files:
        if stat.S_ISDIR(entry_of(folder, name)):
            fail(f"{visible(f'{release.folder}/{name}')} is a folder, where the release puts a file",
                 "move that folder away, or give another folder")
    name = f".eep2hex-stage.{secrets.token_hex(8)}"
    os.mkdir(name, 0o700, dir_fd=folder)
    try:
        stage = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
        try:
            for file in files:
                staged(stage, file, f"{source}/{file}", 0o755 if file == release.names["exe"] else 0o644)
            with signals_held():
                swapped(folder, stage, files, gone)
        finally:
            for left in os.listdir(stage):
                os.unlink(left, dir_fd=stage)
            os.close(stage)
    finally:
        os.rmdir(name, dir_fd=folder)

def swapped(folder, stage, files, gone):
    """The FILES staged in STAGE renamed over the folder's, GONE removed, the folder flushed; where any of that fails,
    the folder's files as they were, its earlier ones kept meanwhile in the stage as links named .old-NAME."""
    kept = [name for name in [*files, gone] if name and stat.S_IFMT(entry_of(folder, name)) in (stat.S_IFREG,
                                                                                                stat.S_IFLNK)]
    for name in kept:
        os.link(name, f".old-{name}", src_dir_fd=folder, dst_dir_fd=stage, follow_symlinks=False)
    changed = []
    try:
        for name in files:
            os.rename(name, name, src_dir_fd=stage, dst_dir_fd=folder)
            changed.append(name)
        if gone in kept:
            os.unlink(gone, dir_fd=folder)
            changed.append(gone)
        os.fsync(folder)
    except OSError:
        for name in changed:  # put back as it was: the earlier file, or none
            if name in kept:
                os.rename(f".old-{name}", name, src_dir_fd=stage, dst_dir_fd=folder)
            else:
                os.unlink(name, dir_fd=folder)
        raise

def staged(stage, name, source, mode):
    """The file SOURCE copied as NAME, new, into the folder STAGE, with MODE, and flushed to the disk."""
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=stage)
    with os.fdopen(fd, "wb") as file, open(source, "rb") as copied:
        shutil.copyfileobj(copied, file, 1 << 20)
        os.fchmod(fd, mode)
        file.flush()
        os.fsync(fd)

def publish(release, ready, name):
    """The files in the work folder's NAME and their buildinfo (of the READY release's root and their sums) placed in
    the folder over an earlier release's (its .sig gone where this one has none); gives the buildinfo, the sums as
    sha256sum prints."""
    source, files, root = f"{release.work}/{name}", release.names, ready.described
    info = buildinfo.Buildinfo(release.version, release.commit, release.sde, root.suite, root.arch, root.origin,
                               root.packages, root.made, root.mirrors)
    for part in PARTS:
        if os.path.isfile(f"{source}/{files[part]}"):
            info.sums[part] = buildinfo.sum_of_file(f"{source}/{files[part]}")
    written = buildinfo.write(info)
    pathlib.Path(f"{source}/{files['buildinfo']}").write_bytes(written)
    sums = {**info.sums, "buildinfo": buildinfo.sum_of(written)}  # by part, in the order of PARTS, the buildinfo last
    place_in(release, source, [files[part] for part in sums], None if "sig" in sums else files["sig"])
    return info, "".join(f"{sums[part].split()[0]}  {files[part]}\n" for part in sums)
