"""The folders the host writes: the caller's roots folder and locks, and whether a folder is in others' reach."""
import fcntl
import os
import stat

from common import fail, visible

def roots_folder(environ):
    """The caller's roots folder: EEP2HEX_ROOTS, else root's /var/cache/eep2hex or a user's cache."""
    home = environ.get("XDG_CACHE_HOME") or os.path.join(environ.get("HOME", "/"), ".cache")
    return os.path.realpath(environ.get("EEP2HEX_ROOTS") or os.path.join("/var/cache" if os.geteuid() == 0 else home,
                                                                        "eep2hex"))

def trusted(path):
    """Whether PATH and each folder above it is a folder, no link, of the caller's or root's that no one else may
    write: others only where it is sticky (/tmp), its group only where that is the caller's own (its gid the
    caller's uid, as a user private group's is, which umask 002 leaves writable)."""
    if not path.startswith("/"):
        return False
    uid, at = os.geteuid(), os.path.normpath(path)
    while True:
        try:
            found = os.lstat(at)
        except OSError:
            return False
        mode = found.st_mode
        if not stat.S_ISDIR(mode) or found.st_uid not in (0, uid):
            return False
        if not mode & stat.S_ISVTX and (mode & stat.S_IWOTH or (mode & stat.S_IWGRP and found.st_gid != uid)):
            return False
        if at == "/":
            return True
        at = os.path.dirname(at)

def in_reach(path, what):
    fail(f"{what} {visible(path)} is in other users' reach: it or a folder above it is theirs, a link, or one they may"
         " write", "give a folder below folders only you or root can write")

def made_trusted(path, what):
    """PATH (absolute), its missing folders made one by one below a trusted one, never through a link; else a
    stop."""
    missing, at = [], path
    while not os.path.lexists(at):
        missing.insert(0, at)
        at = os.path.dirname(at)
    umask = os.umask(0o022)
    os.umask(umask)
    try:
        if trusted(at):
            for folder in missing:
                os.mkdir(folder, 0o777 & ~(umask | 0o022))
    except OSError:
        pass
    if not trusted(path):
        in_reach(path, what)

def lock_folder(environ):
    """The caller's folder of locks, in its roots folder, which no other user can open."""
    roots = roots_folder(environ)
    made_trusted(roots, "the roots folder")
    locks = os.path.join(roots, "locks")
    if not os.path.isdir(locks):
        os.mkdir(locks, 0o700)
    return locks

def hold(path, exclusive=True, wait=False):
    """The lock file PATH opened and held (its descriptor, kept open as long as it is held), or None where another
    holds it and WAIT is not given."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | (0 if wait else fcntl.LOCK_NB))
    except BlockingIOError:
        os.close(fd)
        return None
    return fd
