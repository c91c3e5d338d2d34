"""The folders the host writes: the caller's roots folder and locks, and whether a folder is in others' reach."""
import contextlib
import fcntl
import os
import pathlib
import stat

from common import fail, visible

def roots_folder(environ):
    """The caller's roots folder: EEP2HEX_ROOTS, else root's /var/cache/eep2hex or a user's cache."""
    home = environ.get("XDG_CACHE_HOME") or os.path.join(environ.get("HOME", "/"), ".cache")
    return os.path.realpath(environ.get("EEP2HEX_ROOTS") or os.path.join("/var/cache" if os.geteuid() == 0 else home,
                                                                        "eep2hex"))

def trusted(path):
    """Whether PATH and each folder above it is a folder, no link, of the caller's or root's that no one else may write:
    others only if sticky (/tmp), its group only if its gid is the caller's uid (a user private group, umask 002)."""
    if not path.startswith("/"):
        return False
    uid, folder = os.geteuid(), pathlib.PurePath(os.path.normpath(path))
    for at in (folder, *folder.parents):
        try:
            found = os.lstat(at)
        except OSError:
            return False
        mode = found.st_mode
        writable = mode & stat.S_IWOTH or mode & stat.S_IWGRP and found.st_gid != uid  # by another user
        if not stat.S_ISDIR(mode) or found.st_uid not in (0, uid) or writable and not mode & stat.S_ISVTX:
            return False
    return True

def in_reach(path, what):
    fail(f"{what} {visible(path)} is in other users' reach: it or a folder above it is theirs, a link, or one they may"
         " write", "give a folder below folders only you or root can write")

def made_trusted(path, what):
    """PATH (absolute), its missing folders made one by one below a trusted one, never through a link; else a stop."""
    missing, at = [], path
    while not os.path.lexists(at):
        missing.insert(0, at)
        at = os.path.dirname(at)
    umask = os.umask(0o022)
    os.umask(umask)
    with contextlib.suppress(OSError):
        if trusted(at):
            for folder in missing:
                os.mkdir(folder, 0o777 & ~(umask | 0o022))
    if not trusted(path):
        in_reach(path, what)
    return path

def lock_folder(environ):
    """The caller's folder of locks, in its roots folder, which no other user can open."""
    locks = os.path.join(made_trusted(roots_folder(environ), "the roots folder"), "locks")
    os.makedirs(locks, 0o700, exist_ok=True)
    return locks

def hold(path, exclusive=True, wait=False):
    """The lock file PATH held: its descriptor, held while open; None where another holds it, unless WAIT."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | (0 if wait else fcntl.LOCK_NB))
    except BlockingIOError:
        os.close(fd)
        return None
    return fd
