"""The folders the host writes: the caller's roots folder, work folders and locks, each judged by who may write it,
walked one component at a time from a held descriptor."""
import contextlib
import dataclasses
import fcntl
import functools
import grp
import os
import pwd
import stat
import tempfile

import posix1e

from common import Interrupted, Stop, fail, visible

WRITE = 0x02
HOPS = 40  # links followed in one path at the most, as the kernel's own limit
FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC

def roots_folder(environ):
    """The caller's roots folder, as named: EEP2HEX_ROOTS, else root's /var/cache/eep2hex or a user's cache."""
    home = environ.get("XDG_CACHE_HOME") or os.path.join(environ.get("HOME", "/"), ".cache")
    return os.path.abspath(environ.get("EEP2HEX_ROOTS") or os.path.join("/var/cache" if os.geteuid() == 0 else home,
                                                                       "eep2hex"))

def acl_entries(acl):
    """The (tag, permissions, id) entries of the posix1e ACL, of the permissions WRITE alone: the host asks who may
    write."""
    return [(entry.tag_type, WRITE * entry.permset.write, entry.qualifier if entry.tag_type in (
        posix1e.ACL_USER, posix1e.ACL_GROUP) else 0) for entry in acl]

@functools.lru_cache(maxsize=None)
def members(gid):
    """The accounts in group GID: its listed members, and those whose own group it is."""
    try:
        listed = set(grp.getgrgid(gid).gr_mem)
    except KeyError:
        listed = set()
    return listed | {account.pw_name for account in pwd.getpwall() if account.pw_gid == gid}

def account_of(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)

def writers(found, acl, uid, me, members_of=members, on_the_way=True):
    """Who but UID (account ME) and root may write the folder FOUND (its lstat) with the ACL entries ACL: "" where no
    one, else "it is user ID's", "others may write it", "ACCOUNT of group GID may write it" or "user ID may write it (by
    ACL)". A sticky folder (/tmp) lets others make names in it, but not move the caller's: passed ON_THE_WAY only."""
    sticky = on_the_way and found.st_mode & stat.S_ISVTX
    if found.st_uid not in (0, uid):
        return f"it is user {found.st_uid}'s"
    if found.st_mode & stat.S_IWOTH and not sticky:
        return "others may write it"
    mask = next((perms for tag, perms, _ in acl if tag == posix1e.ACL_MASK), WRITE)
    groups = [(found.st_gid, found.st_mode & stat.S_IWGRP)] if not acl else []
    for tag, perms, id in acl:
        if tag == posix1e.ACL_USER and perms & mask & WRITE and id not in (0, uid):
            return f"user {id} may write it (by ACL)"
        groups += [(found.st_gid if tag == posix1e.ACL_GROUP_OBJ else id, perms & mask & WRITE)] if tag in (
            posix1e.ACL_GROUP_OBJ, posix1e.ACL_GROUP) else []
    for gid, writes in groups:
        others = sorted(members_of(gid) - {me, "root"})
        if writes and others and not sticky:
            return f"{others[0]} of group {gid} may write it"
    return ""

@dataclasses.dataclass
class Held:
    """A folder that passed, open: its descriptor, and its parent's and name in it, through which it was reached."""
    fd: int
    parent: int
    name: str

    def close(self):
        for fd in {self.fd, self.parent}:
            os.close(fd)

def refuse_if_in_reach(fd, shown, what, on_the_way=True):
    """FD's folder, named SHOWN, stopped where another user may write it; WHAT names the folder sought."""
    acl = acl_entries(posix1e.ACL(fd=fd)) if posix1e.has_extended(fd) else []
    why = writers(os.fstat(fd), acl, os.geteuid(), account_of(os.geteuid()), on_the_way=on_the_way)
    if why:
        os.close(fd)
        in_reach(what, shown, why)

def in_reach(what, shown, why):
    """A stop: the folder sought, WHAT ("the folder PATH"), is in other users' reach at SHOWN, for WHY."""
    fail(f"{what} is in other users' reach: {visible(shown)}: {why}",
         "give a folder below folders only you or root can write")

def held(path, what, make=False, named=None, ahead=False):
    """The folder PATH (absolute), walked as named from /, one component at a time: each folder judged, a link followed
    only where it is the caller's or root's, where it leads judged in turn; missing folders made where MAKE. Its Held;
    a stop names it as WHAT ("the folder", say) and NAMED (else PATH), and the folder on the way that fails. PATH is
    judged as the folder written into (no one else may make names in it, sticky or not), unless the folder written
    into lies AHEAD, below it."""
    what = f"{what} {visible(named or path)}"
    parts, chain, shown, hops = [part for part in path.split("/") if part], [os.open("/", FOLDER)], "", 0
    refuse_if_in_reach(chain[0], "/", what)
    try:
        while parts:
            part = parts.pop(0)
            if part in (".", "..") or not part:
                if part == ".." and len(chain) > 1:
                    os.close(chain.pop())
                    shown = os.path.dirname(shown)
                continue
            step = step_into(chain[-1], part, shown, what, make)
            if isinstance(step, str):  # a link: what it names walked in its place
                hops += 1
                if hops > HOPS:
                    fail(f"{what}: more than {HOPS} links on the way")
                if step.startswith("/"):
                    while len(chain) > 1:
                        os.close(chain.pop())
                    shown = ""
                parts[:0] = [piece for piece in step.split("/") if piece]
                continue
            chain.append(step)
            shown = f"{shown}/{part}"
        fd = chain.pop()
        refuse_if_in_reach(fd, shown or "/", what, on_the_way=ahead)
        return Held(fd, chain.pop() if chain else os.dup(fd), os.path.basename(shown) or ".")
    finally:
        for fd in chain:
            os.close(fd)

def step_into(at, part, shown, what, make):
    """PART of the folder AT, opened and judged; or, where it is a link of the caller's or root's, what it names."""
    here = f"{shown}/{part}"
    try:
        found = os.lstat(part, dir_fd=at)
    except FileNotFoundError:
        if not make:
            fail(f"{visible(here)}: no such folder, on the way to {what}", "give a folder that exists")
        os.mkdir(part, 0o755, dir_fd=at)
        found = os.lstat(part, dir_fd=at)
    if stat.S_ISLNK(found.st_mode):
        if found.st_uid not in (0, os.geteuid()):
            in_reach(what, here, f"a link of user {found.st_uid}'s")
        return os.readlink(part, dir_fd=at)
    if not stat.S_ISDIR(found.st_mode):
        fail(f"{visible(here)} is a file, where a folder would be, on the way to {what}",
             "give a folder, or a path where one can be made")
    fd = os.open(part, FOLDER, dir_fd=at)
    refuse_if_in_reach(fd, here, what)
    return fd

def entry_of(folder, name):
    """The kind (st_mode) of NAME in the folder FOLDER, not followed; 0 where there is none."""
    try:
        return os.lstat(name, dir_fd=folder).st_mode
    except FileNotFoundError:
        return 0

@contextlib.contextmanager
def opened(path):
    """The folder PATH, open (its descriptor) while in use, not followed where it is a link."""
    fd = os.open(path, FOLDER)
    try:
        yield fd
    finally:
        os.close(fd)

def created(path, what):
    """The file PATH made anew, or emptied, for writing, in a folder held's walk lets pass, never through a link."""
    parent = held(os.path.dirname(os.path.abspath(path)), what)
    try:
        return os.open(os.path.basename(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC,
                       0o644, dir_fd=parent.fd)
    finally:
        parent.close()

def made_trusted(path, what):
    """PATH, a folder made where missing, that passed held's walk; its path, as the walk found it."""
    found = held(path, what, make=True)
    try:
        return os.readlink(f"/proc/self/fd/{found.fd}")
    finally:
        found.close()

def trusted(path):
    """Whether PATH is a folder held's walk lets pass."""
    try:
        held(path, "").close()
        return True
    except Interrupted:  # a signal is no answer
        raise
    except Stop:
        return False

def host_temporary(environ):
    """The caller's folder for the host's own files, work/ in its roots folder: never TMPDIR, which may be another
    user's to swap."""
    return made_trusted(os.path.join(made_trusted(roots_folder(environ), "the roots folder"), "work"),
                        "the roots folder's work/")

def work_folder(environ):
    """A new folder of the caller's alone, for a verb's own files."""
    return tempfile.mkdtemp(dir=host_temporary(environ))

def host_environ(environ):
    """ENVIRON for the tools the host runs: their temporary files in the roots folder's work/ (made by
    host_temporary before any runs), not in the caller's TMPDIR."""
    return {**environ, "TMPDIR": os.path.join(roots_folder(environ), "work")}

def lock_folder(environ):
    """The caller's folder of locks, in its roots folder, which no other user can open; its work/ made too."""
    locks = made_trusted(os.path.join(os.path.dirname(host_temporary(environ)), "locks"), "the roots folder's locks/")
    os.chmod(locks, 0o700)
    return locks

def hold(path, exclusive=True, wait=False, dir_fd=None):
    """The lock file PATH (in the folder DIR_FD, where given) held: its descriptor, held while open; None where another
    holds it, unless WAIT."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=dir_fd)
    try:
        fcntl.flock(fd, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | (0 if wait else fcntl.LOCK_NB))
    except BlockingIOError:
        os.close(fd)
        return None
    return fd
