"""The sandbox of every command in a root (docs/releases.md, "The sandbox"): its bounds, the ids root's runs as, what it
sees, its seccomp filter, and the stage this process holds around it."""
import ctypes
import dataclasses
import errno
import grp
import json
import os
import pwd
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

import seccomp

from common import STOP_SIGNALS, Stop, fail, failed_call, signals_held, text_of, visible
from folders import FOLDER, entry_of, hold, made_trusted

LIBC = ctypes.CDLL(None, use_errno=True)
MIB = 1 << 20
CLONE_NEWNS, CLONE_NEWUSER, MS_BIND, MS_REC, MS_PRIVATE = 0x20000, 0x10000000, 4096, 16384, 1 << 18
PR_SET_PDEATHSIG, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, PR_SET_TIMERSLACK = 1, 47, 4, 29
IOPRIO_SET, IOPRIO_NORMAL = 251, 2 << 13 | 4  # x86-64's ioprio_set; the best-effort class at its middle level
# The space below the memory in all, in which the room's files count too: a build that fills its room meets the space.
BOUNDS = {"processes": 1024, "memory": 4096, "space": 2048, "time": 3600, "silence": 900}
DID = {"processes": "made more than {} processes", "memory": "used more than {} MiB of memory",
       "files": "used more than {} MiB of memory, most of it the files it wrote into its room",
       "space": "wrote more than {} MiB", "time": "ran longer than {} s", "silence": "printed nothing for {} s"}
FAR = 1879048192  # ids from here on no allocator hands out
SPACE = "/tmp/space"  # the build's room: in the stage's own mount namespace, on its own tmpfs over /tmp, no run shares it
ROOMS = ("tmp", "out", "shm")  # its /tmp, /out and /dev/shm, which share the room
LOG_LIMIT = 16 * MIB
ENTRY_COST = 4096  # what an entry the build leaves counts against the space at the least: an inode and a block
POLL = {"watched": 0.02, "by cgroup": 0.1}  # seconds between two looks at the sandbox's processes
INFINITE = resource.RLIM_INFINITY
LIMITS = {resource.RLIMIT_NOFILE: 1024, resource.RLIMIT_STACK: 8 * MIB, resource.RLIMIT_CORE: 0,
          resource.RLIMIT_MEMLOCK: 8 * MIB, resource.RLIMIT_CPU: INFINITE, resource.RLIMIT_DATA: INFINITE,
          resource.RLIMIT_RSS: INFINITE, resource.RLIMIT_MSGQUEUE: 819200,
          resource.RLIMIT_NICE: 0, resource.RLIMIT_RTPRIO: 0, resource.RLIMIT_RTTIME: INFINITE,
          resource.RLIMIT_SIGPENDING: 65536}  # a Debian system's own, but for the bounds prlimit sets
NEAR = 3 / 4  # how near a bound a measure must have come for a failure to be laid to it
# A failed build's words where a bound may have stopped it: fork's strerror(EAGAIN); a failed allocation's
# (strerror(ENOMEM), bash's, perl's, coreutils', libstdc++'s, Python's); a file cut at the space (strerror(EFBIG), the
# shell's for SIGXFSZ, strerror(ENOSPC)). An allocation refused, or a file cut, is the kernel's own refusal at its
# bound (RLIMIT_AS, RLIMIT_FSIZE), named as such; a failed fork or a full disk has other causes too, so those words
# name a bound only where what was measured came near it.
WORDS = {"processes": [b"Resource temporarily unavailable"],
         "memory": [b"Cannot allocate memory", b"cannot allocate", b"Out of memory", b"out of memory",
                    b"std::bad_alloc", b"MemoryError", b"memory exhausted"],
         "space": [b"File too large", b"File size limit exceeded", b"No space left on device"]}
SURE = (b"File too large", b"File size limit exceeded")  # and every word of memory's
FORK_FAILED = re.compile(rb"fork[^\n]*Resource temporarily unavailable")
DOCKERS_PERSONALITIES = (0, 0x8, 0x20000, 0x20008, 0xFFFFFFFF)
I386_PERSONALITIES = (0x40000, 0x40008)  # setarch -R's, with which the i386 root runs Wine
SOCKET_FAMILIES = (1, 2, 10, 16)  # AF_UNIX, AF_INET, AF_INET6, AF_NETLINK: no AF_VSOCK, which reaches the hypervisor
NAMESPACE_FLAGS = 0x7E020000  # clone's CLONE_NEW* flags
HOST = ("/usr", "/bin", "/lib", "/lib64", "/sbin", "/etc/ld.so.cache", "/etc/alternatives")  # run host's entries

def limits(environ):
    """Each bound from EEP2HEX_LIMIT_<BOUND> (a count, MiB or seconds), else BOUNDS'; one not a whole number stops."""
    given = {name: environ.get(f"EEP2HEX_LIMIT_{name.upper()}") or str(default) for name, default in BOUNDS.items()}
    for name, value in given.items():
        if not re.fullmatch(r"[1-9][0-9]{0,6}", value):
            fail(f"EEP2HEX_LIMIT_{name.upper()}={visible(value)}: not a whole number from 1 to 9999999", "give the"
                 ' bound as a whole number, or leave it unset (docs/releases.md, "The sandbox")')
    bounds = {name: int(value) for name, value in given.items()}
    within_hard_limits(bounds)
    return bounds

# The caller's hard limits that a bound is laid within, as a shell names each and the unit it shows it in, and the bound
# each must reach (its variable lowers it). Others (LIMITS) are laid within the caller's as they are.
HARD = (("ulimit -Hu", resource.RLIMIT_NPROC, 1, "processes"), ("ulimit -Hv", resource.RLIMIT_AS, 1024, "memory"),
        ("ulimit -Hd", resource.RLIMIT_DATA, 1024, "memory"), ("ulimit -Hf", resource.RLIMIT_FSIZE, 1024, "space"),
        ("ulimit -Ht", resource.RLIMIT_CPU, 1, "time"))
IN_BYTES = ("memory", "space")  # the bounds in MiB, whose limits are in bytes

def within_hard_limits(bounds):
    """Stops, before any work, where a hard limit of the caller's is below a bound (the process rlimit may be one past
    it): the sandbox, which has no power to raise it, could not lay the bound."""
    for shown, limit, unit, bound in HARD:
        hard = resource.getrlimit(limit)[1]
        if hard == INFINITE or hard >= bounds[bound] * (MIB if bound in IN_BYTES else 1) + (bound == "processes"):
            continue
        figure = f"{hard // unit}{' KiB' if unit > 1 else ''}"
        within = hard // MIB if bound in IN_BYTES else hard - (bound == "processes")
        fail(f"your hard limit {shown} is {figure}, below the {bound} bound of {bounds[bound]}" + " MiB" * (
            bound in IN_BYTES), f"release from a shell whose {shown} is unlimited" + (
                f", or lower the bound within it: EEP2HEX_LIMIT_{bound.upper()}={within}" if within else ""))

def stopped_by(bound, who, bounds):
    """A stop: BOUND stopped WHO's sandbox."""
    bound, did = ("memory" if bound == "files" else bound), DID[bound]
    fail(f"{who} {did.format(bounds[bound])}", "a build of this project needs far less, so a commit that reaches"
         f" a bound deserves a look; to raise this one: EEP2HEX_LIMIT_{bound.upper()}="
         + {"time": "SECONDS", "silence": "SECONDS", "processes": "COUNT"}.get(bound, "MIB"))

def first_id(subuid, subgid):
    """Root's first sandbox id: the start of a range both /etc/subuid and /etc/subgid (texts) give root, else FAR."""
    starts = [line.split(":")[1] for line in (subuid + "\n" + subgid).splitlines() if line.startswith("root:")]
    return next((int(start) for start, then in zip(starts, starts[1:]) if start == then and start.isdigit()), FAR)

def free_ids(subuid, subgid, statuses, known):
    """The 256 ids from root's first, in order, less those of a process (STATUSES: /proc/N/status texts), of another
    user's subordinate range (SUBUID, SUBGID: those files' texts) and of an account or group (KNOWN(ID))."""
    used = {word for text in statuses for line in text.splitlines() if line.startswith(("Uid:", "Gid:", "Groups:"))
            for word in line.split()[1:]}
    others = [(int(fields[1]), int(fields[2])) for fields in (line.split(":") for line in (subuid + "\n" + subgid)
              .splitlines() if not line.startswith("root:")) if len(fields) == 3 and (fields[1] + fields[2]).isdigit()]
    first = first_id(subuid, subgid)
    return (id for id in range(first, first + 256) if str(id) not in used
            and not any(start <= id < start + count for start, count in others) and not known(id))

def known(id):
    """Whether an account or a group has ID, as the system's databases say (NSS, as getent asks)."""
    for lookup in (pwd.getpwuid, grp.getgrgid):
        try:
            lookup(id)
            return True
        except KeyError:
            pass
    return False

def pick_ids():
    """Root's sandbox's uid and gid, which no one has, and the lock that holds them while this runs, which only root
    can open: no two sandboxes share them, and nothing outside one can trace or signal it, or share its counters."""
    subuid, subgid = text_of("/etc/subuid"), text_of("/etc/subgid")
    made_trusted("/run/eep2hex", "root's folder of sandbox ids")
    os.chmod("/run/eep2hex", 0o700)
    for id in free_ids(subuid, subgid, [text_of(f"/proc/{pid}/status") for pid in os.listdir("/proc") if pid.isdigit()],
                       known):
        lock = hold(f"/run/eep2hex/{id}.lock")
        if lock is not None:
            return id, lock
    first, ids = first_id(subuid, subgid), f"{FAR}-{FAR + 65535}"
    fail(f"no ids for a sandbox: {first} to {first + 255} are all taken", "end other sandboxes, or give root"
         f" subordinate ids of their own: usermod --add-subuids {ids} --add-subgids {ids} root")

def user_namespaces(as_root):
    """Stops where a sandbox can have no user namespace; root's runs as its first id, which its own must map."""
    first = first_id(text_of("/etc/subuid"), text_of("/etc/subgid")) if as_root else None
    if as_root and not any(int(inside) <= first < int(inside) + int(count) for inside, _, count in
                           (line.split() for line in text_of("/proc/self/uid_map").splitlines())):
        fail(f"this root's user namespace maps no id for a sandbox, such as {first}", "run it outside that namespace")
    if subprocess.run(["unshare", "--user", "--map-root-user", "true"], stderr=subprocess.DEVNULL, user=first,
                      group=first, extra_groups=[] if as_root else None).returncode:
        fail("user namespaces are switched off for ordinary users here, which every sandbox is", "as root: sysctl"
             " kernel.unprivileged_userns_clone=1 (Debian), or sysctl kernel.apparmor_restrict_unprivileged_userns=0"
             " where AppArmor restricts them (Ubuntu 24.04)")

@dataclasses.dataclass(frozen=True)
class Request:
    """One sandbox, whole: the folder TOP whose ENTRIES it shows read-only at their paths below TOP (the host's own
    /usr: TOP ""), then STEPS in order, a later over an earlier: ("ro" or "rw", PATH, INSIDE) a host's folder bound,
    ("out",) /out bound, ("env", NAME, VALUE), ("cd", PATH); its COMMAND, its BOUNDS, the files of /out it TAKEs into
    the folder INTO (held open) where they fit TAKE_MAX bytes, and whether it runs i386 code."""
    top: str
    entries: tuple
    steps: tuple
    command: tuple
    bounds: dict
    take: tuple = ()
    into: int = None
    take_max: int = 0
    i386: bool = False

@dataclasses.dataclass(frozen=True)
class Ran:
    """What a sandbox's run gave: its exit status (128 + N where signal N killed it), the bound that stopped it, if one
    did, and what stood in /out in place of a file it was to take, "NAME (a KIND)" each."""
    status: int
    bound: str = None
    refused: tuple = ()

def arguments(request):
    """bwrap's arguments for REQUEST, and the host's paths the stage binds at /tmp/1..N for them; /proc as container
    runtimes leave it (the kernel's settings and triggers read-only; the host's keys, memory, timers and hardware
    masked)."""
    args, staged, top = ["--chdir", "/", "--unshare-all", "--unshare-user", "--die-with-parent", "--new-session",
                         "--cap-drop", "ALL", "--clearenv", "--uid", "0", "--gid", "0", "--hostname", "eep2hex",
                         "--proc", "/proc", "--dev", "/dev", "--bind", f"{SPACE}/shm", "/dev/shm", "--remount-ro",
                         "/dev", "--bind", f"{SPACE}/tmp", "/tmp"], [], request.top
    for name in ("sys", "sysrq-trigger", "irq", "bus", "fs"):
        args += ["--ro-bind", f"/proc/{name}", f"/proc/{name}"] if os.path.exists(f"/proc/{name}") else []
    for name in ("keys", "key-users", "kcore", "timer_list", "sched_debug", "latency_stats"):
        args += ["--ro-bind", "/dev/null", f"/proc/{name}"] if os.path.exists(f"/proc/{name}") else []
    for name in ("acpi", "scsi"):
        args += ["--tmpfs", f"/proc/{name}", "--remount-ro", f"/proc/{name}"] if os.path.isdir(f"/proc/{name}") else []
    shown = [("link", os.readlink(entry), inside) if os.path.islink(entry) else ("ro", entry, inside)
             for entry, inside in ((entry, entry[len(top):]) for entry in request.entries)
             if os.path.lexists(entry) and inside not in ("/proc", "/dev", "/tmp")]
    for kind, *step in [*shown, *request.steps]:
        if kind in ("ro", "rw"):  # bound at /tmp/N by the stage
            staged.append(step[0])
            args += ["--ro-bind" if kind == "ro" else "--bind", f"/tmp/{len(staged)}", step[1]]
        else:
            args += {"link": ["--symlink", *step], "out": ["--bind", f"{SPACE}/out", "/out"],
                     "env": ["--setenv", *step], "cd": ["--chdir", *step]}[kind]
    return args, staged

def allowed_calls(path):
    """The names the file PATH lists, several a line; # starts a comment."""
    with open(path, encoding="ascii") as listing:
        return [name for line in listing for name in line.split("#")[0].split()]

def sandbox_filter(names, arches, personalities):
    """The filter allowing NAMES for ARCHES (socket, personality and clone only with the arguments below), every other
    call answering EPERM, as does every call of another ABI, and clone3, whose flags it cannot read, ENOSYS, so that
    callers fall back to clone; a name no arch of them has (or libseccomp does not know) stays shut."""
    only = {"personality": [seccomp.Arg(0, seccomp.EQ, value) for value in personalities],
            "socket": [seccomp.Arg(0, seccomp.EQ, family) for family in SOCKET_FAMILIES],
            "clone": [seccomp.Arg(0, seccomp.MASKED_EQ, NAMESPACE_FLAGS, 0)]}
    rules = seccomp.SyscallFilter(seccomp.ERRNO(errno.EPERM))
    rules.set_attr(seccomp.Attr.ACT_BADARCH, seccomp.ERRNO(errno.EPERM))
    rules.set_attr(seccomp.Attr.CTL_OPTIMIZE, 2)
    for arch in arches[1:]:  # the first, the host's, is there from the start
        rules.add_arch(arch)
    for name in (name for name in names if any(seccomp.resolve_syscall(arch, name) >= 0 for arch in arches)):
        for condition in only.get(name, [None]):
            rules.add_rule(seccomp.ALLOW, name, *([condition] if condition else []))
    rules.add_rule(seccomp.ERRNO(errno.ENOSYS), "clone3")
    return rules

def in_memory(name, write):
    """A file in memory that WRITE(FILE) fills, read from its start: its descriptor, closed on exec unless passed on."""
    fd = os.memfd_create(name)
    with open(fd, "wb", closefd=False) as file:
        write(file)
    os.lseek(fd, 0, os.SEEK_SET)
    return fd

def checked(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()), what)

def mount(source, target, fstype=None, flags=0, data=None):
    checked(LIBC.mount(source.encode(), target.encode(), fstype and fstype.encode(), flags, data and data.encode()),
            target)

def stage(paths, space_mib, owner):
    """This process in a mount namespace of its own (a user's, OWNER None, in a user namespace of its own too, as its
    own ids): PATHS bound at /tmp/1..N on a tmpfs over /tmp, and the build's room, a tmpfs of SPACE_MIB at SPACE."""
    uid, gid = os.geteuid(), os.getegid()
    checked(LIBC.unshare(CLONE_NEWNS | (CLONE_NEWUSER if owner is None else 0)), "unshare")
    if owner is None:
        for file, text in (("setgroups", "deny"), ("uid_map", f"{uid} {uid} 1"), ("gid_map", f"{gid} {gid} 1")):
            with open(f"/proc/self/{file}", "w", encoding="ascii") as mapping:
                mapping.write(text)
    mount("none", "/", flags=MS_REC | MS_PRIVATE)
    # Opened before /tmp is covered (they may stand there); bound as opened, past folders the sandbox's ids cannot pass.
    binds = [os.open(path, os.O_PATH | os.O_CLOEXEC) for path in paths]
    mount("eep2hex-stage", "/tmp", "tmpfs", data="mode=755")
    for number, fd in enumerate(binds, 1):
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            os.mkdir(f"/tmp/{number}")
        else:
            os.close(os.open(f"/tmp/{number}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        mount(f"/proc/self/fd/{fd}", f"/tmp/{number}", flags=MS_BIND)
    os.mkdir(SPACE)
    # An inode for each ENTRY_COST of the room: its entries are kernel memory, which its size alone does not bound.
    mount("eep2hex-space", SPACE, "tmpfs", data=f"size={space_mib}m,nr_inodes={space_mib * MIB // ENTRY_COST},mode=755")
    for room in ROOMS:
        os.mkdir(f"{SPACE}/{room}", 0o755)
        if owner is not None:
            os.chown(f"{SPACE}/{room}", owner, owner)

class Groups:
    """The sandbox's cgroups below the caller's, each where the kernel offers the caller one it may write (v2 with the
    controller delegated to its group, or, as root, v1's hierarchy), one group for both where both are v2's: memory,
    bounding what all its processes hold, the room's files too, and pids, bounding its tasks. PATHS: KIND's folder and
    version, by KIND."""

    def __init__(self, paths):
        self.paths = paths

    @staticmethod
    def offered(kind):
        """The folder in which the caller may make a cgroup of KIND ("memory" or "pids"), and its version, else None."""
        mounts = [line.split(" - ")[1].split() + line.split()[4:5] for line in text_of("/proc/self/mountinfo")
                  .splitlines() if " - cgroup" in line]
        groups = {fields[1]: fields[2] for fields in (line.split(":", 2) for line in
                                                      text_of("/proc/self/cgroup").splitlines()) if len(fields) == 3}
        for fstype, _, options, at in mounts:
            if fstype == "cgroup2" and kind in text_of(f"{at}{groups.get('', '/')}/cgroup.subtree_control").split():
                found = (f"{at}{groups['']}", 2)
            elif fstype == "cgroup" and kind in options.split(",") and os.geteuid() == 0:
                found = (f"{at}{groups.get(kind, '/')}", 1)
            else:
                continue
            if os.access(found[0], os.W_OK | os.X_OK):
                return found
        return None

    def make(self, bounds):
        """The groups offered made, each in PATHS as it is, and bounded; the kernel kills within the memory group past
        its bound, and refuses a fork past the pids group's."""
        for kind in ("memory", "pids"):
            offered = self.offered(kind)
            if offered is not None:
                path = os.path.join(offered[0], f"eep2hex-{os.getpid()}")
                if path not in self.folders():
                    os.mkdir(path)
                self.paths[kind] = (path, offered[1])
        mib = bounds["memory"]
        # v1 counts socket buffers apart, and only once they are given a bound: a build needs few.
        files = {"memory.max": mib, "memory.swap.max": mib} if self.version("memory") == 2 else {
            "memory.limit_in_bytes": mib, "memory.memsw.limit_in_bytes": mib, "memory.kmem.tcp.limit_in_bytes": 16}
        for name, bound in files.items() if "memory" in self.paths else ():
            if os.path.exists(f"{self.paths['memory'][0]}/{name}"):
                self.write("memory", name, str(bound * MIB))
        if "pids" in self.paths:
            self.write("pids", "pids.max", str(bounds["processes"]))

    def version(self, kind):
        return self.paths.get(kind, (None, None))[1]

    def folders(self):
        return sorted({path for path, _ in self.paths.values()})

    def write(self, kind, name, text):
        with open(f"{self.paths[kind][0]}/{name}", "w", encoding="ascii") as file:
            file.write(text)

    def join(self):
        """The calling process moved into the groups: for a child about to start the sandbox."""
        for folder in self.folders():
            with open(f"{folder}/cgroup.procs", "w", encoding="ascii") as file:
                file.write(str(os.getpid()))

    def events(self, kind, name, event):
        """The count of EVENT in KIND's events file NAME, 0 where there is no such group."""
        text = text_of(f"{self.paths[kind][0]}/{name}") if kind in self.paths else ""
        return sum(int(line.split()[1]) for line in text.splitlines() if line.split()[:1] == [event])

    def killed(self):
        """Whether the kernel killed a process of the memory group at its bound."""
        return self.events("memory", "memory.events" if self.version("memory") == 2 else "memory.oom_control",
                           "oom_kill") > 0

    def refused(self):
        """Whether the kernel refused a fork in the pids group at its bound."""
        return self.events("pids", "pids.events", "max") > 0

    def remove(self):
        """The groups gone, once the kernel has let go of their last process."""
        for folder in self.folders():
            for tries_left in range(1000, -1, -1):
                try:
                    os.rmdir(folder)
                    break
                except OSError as error:
                    if error.errno != errno.EBUSY or not tries_left:
                        raise
                    time.sleep(0.005)

@dataclasses.dataclass
class Meter:
    """What the stage measures of a running sandbox: the memory its processes hold (RssAnon and RssShmem) and its room's
    use, each at its peak, in MiB; whether the memory in all went over MEMORY, as the GROUPS' kernel kill tells, else
    as watched."""
    top: int  # the sandbox's first process, bwrap
    memory: int
    groups: Groups
    held: int = 0
    space: int = 0

    def look(self):
        """A look at the sandbox; whether its memory in all is over the bound."""
        held = 0
        for pid in descendants(self.top) if "memory" not in self.groups.paths else ():  # a group counts it itself
            # Shared pages each process's share: a mapping three processes share counts once.
            rollup = text_of(f"/proc/{pid}/smaps_rollup")
            held += (int(field_of(rollup, "Pss_Anon")) + int(field_of(rollup, "Pss_Shmem"))) // 1024
        room = os.statvfs(SPACE)  # full where its blocks or its inodes are: either is the room's space
        used = max((room.f_blocks - room.f_bfree) / room.f_blocks, (room.f_files - room.f_ffree) / room.f_files)
        self.space = max(self.space, int(used * room.f_blocks * room.f_frsize) // MIB)
        self.held = max(self.held, held)
        return self.groups.killed() if "memory" in self.groups.paths else held > self.memory

def own_state():
    """This process's state, which a sandbox inherits, made the sandbox's own whatever the caller's: umask, limits
    (each as LIMITS has it, as far as the caller's hard limit lets: raising one takes CAP_SYS_RESOURCE, which even root
    may lack), priority and CPUs (where the caller may), no signal ignored or blocked."""
    os.umask(0o022)
    for limit, value in LIMITS.items():
        hard = resource.getrlimit(limit)[1]
        try:
            resource.setrlimit(limit, (value, value))
        except ValueError:  # above the hard limit, without CAP_SYS_RESOURCE
            resource.setrlimit(limit, (hard, hard))
    for change in (lambda: os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0)),
                   lambda: os.setpriority(os.PRIO_PROCESS, 0, 0),
                   lambda: os.sched_setaffinity(0, range(os.cpu_count())),
                   lambda: checked(LIBC.syscall(IOPRIO_SET, 1, 0, IOPRIO_NORMAL), "ioprio_set")):
        try:
            change()
        except OSError:  # an ordinary user may not raise its priority, nor leave its cpuset
            pass
    LIBC.personality(0)  # address randomization on, whatever setarch said: it gives the one before, never fails
    checked(LIBC.prctl(PR_SET_TIMERSLACK, 0, 0, 0, 0), "prctl")  # the default slack
    for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])

def field_of(text, name):
    """The number of the field NAME in a /proc file's TEXT ("Name:  123 kB"), "0" where there is none."""
    found = re.search(rf"^{name}:\s*([0-9]+)", text, re.M)
    return found.group(1) if found else "0"

def descendants(top):
    """TOP's process and every one below it, from one reading of each /proc/N/stat."""
    children = {}
    for entry in os.scandir("/proc"):
        if entry.name.isdigit():
            fields = text_of(f"/proc/{entry.name}/stat").rsplit(")", 1)[-1].split()
            if len(fields) > 1:  # state, parent, ...
                children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, todo = [], [top]
    while todo:
        found.append(todo.pop())
        todo += children.get(found[-1], [])
    return found

def watch(command, pass_fds, owner, bounds, groups):
    """COMMAND's exit status, run as OWNER (if given) with no capability, environment or descriptor but PASS_FDS, in
    GROUPS, its output passed on (up to LOG_LIMIT); the bound that killed it (time, silence, memory, processes); the
    bound its last words name; what was measured of it (a Meter)."""
    def started():
        groups.join()
        own_state()
        if owner is not None:
            os.setgroups([])
            os.setresgid(owner, owner, owner)
            os.setresuid(owner, owner, owner)
        LIBC.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0)
    child = None
    try:
        with signals_held():  # started with preexec_fn, so through the fork's hooks
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, pass_fds=pass_fds, env={}, preexec_fn=started)
        return watched(child, bounds, groups)
    finally:
        if child is not None and child.poll() is None:  # this stage stopped (a signal): the sandbox ends with it first
            child.kill()
            child.wait()

def watched(child, bounds, groups):
    """The sandbox CHILD's exit status, and what watch gives, once it ends or a bound stopped it."""
    meter = Meter(child.pid, bounds["memory"], groups)
    out, bound, said, written, tail = child.stdout.fileno(), None, None, 0, b""
    start = last = looked = time.monotonic()
    poll = POLL["by cgroup" if "memory" in groups.paths else "watched"]
    while True:
        now = time.monotonic()
        if now >= looked + poll:  # a kill in the group ends the sandbox whole, as one of its bound would
            looked = now
            over = "memory" if meter.look() else "processes" if groups.refused() else None
            if over and bound is None:
                bound = over
                child.kill()
        wait = min(start + bounds["time"], last + bounds["silence"]) - now
        if bound is None and wait <= 0:
            bound = "time" if now >= start + bounds["time"] else "silence"
            child.kill()
        if not select.select([out], [], [], min(max(wait, 0), poll) if bound is None else poll)[0]:
            continue
        chunk = os.read(out, 65536)
        if not chunk:
            return child.wait(), bound, said, meter
        last = time.monotonic()
        if written < LOG_LIMIT:
            sys.stdout.buffer.write(chunk[:LOG_LIMIT - written])
            sys.stdout.buffer.flush()
        written, tail = written + len(chunk), (tail + chunk)[-4096:]
        said = bound_named(tail) or said
        # Where no group counts them, a fork refused is known only by the build's words; a shell would retry it for
        # as long as let.
        if bound is None and "pids" not in groups.paths and FORK_FAILED.search(tail):
            bound = "processes"
            child.kill()

def bound_named(text):
    """The bound TEXT, the end of a build's output, names, if any, and whether the kernel's refusal at it says so."""
    said = next((name for name, words in WORDS.items() if any(word in text for word in words)), None)
    return said and (said, said == "memory" or any(word in text for word in SURE))

def bound_measured(said, meter, bounds, groups, largest):
    """The bound that stopped a failed build, or one the kernel stopped in its GROUPS however it ended: memory where it
    killed there, processes where it refused a fork there, else the one its words SAID (the bound, and whether the kernel's refusal at it says so) name, where
    sure or where what was measured came near it (the LARGEST process's memory at its peak too, in MiB); a fork's words
    only where no group counts the processes."""
    if groups.killed() or groups.refused():
        return "memory" if groups.killed() else "processes"
    if said and said[0] == "processes":
        return None if "pids" in groups.paths else "processes"
    reached = {"memory": max(meter.held, largest), "space": meter.space}
    if said and (said[1] or reached[said[0]] >= NEAR * bounds[said[0]]):
        return said[0]
    return "space" if meter.space >= bounds["space"] - 1 else None  # the room full, whatever the build said

KINDS = {stat.S_IFLNK: "a symlink", stat.S_IFIFO: "a fifo", stat.S_IFSOCK: "a socket", stat.S_IFDIR: "a folder"}

def taken(names, into, budget):
    """The files NAMES the build left in /out, once it ended, taken into the folder INTO (a descriptor) where each is a
    regular file, no link, and together they fit BUDGET bytes; nothing else the build left crosses: what stood in place
    of one, "NAME (a KIND)" each, and whether they were over the budget."""
    out = os.open(f"{SPACE}/out", FOLDER)
    try:
        kinds = {name: stat.S_IFMT(entry_of(out, name)) for name in names if entry_of(out, name)}
        refused = [f"{visible(name)} ({KINDS.get(kind, 'a device')})" for name, kind in kinds.items()
                   if kind != stat.S_IFREG]
        if refused or sum(os.lstat(name, dir_fd=out).st_size for name in kinds) > budget:
            return refused, not refused
        for name in kinds:
            copied(out, name, into)
        return [], False
    finally:
        os.close(out)

def copied(source, name, target):
    """The file NAME of the folder SOURCE copied, new, into the folder TARGET, no link followed."""
    with open(os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=source), "rb") as reading, open(
            os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644, dir_fd=target),
            "wb") as writing:
        shutil.copyfileobj(reading, writing, MIB)

def run(request, bwrap, owner):
    """REQUEST run by BWRAP as OWNER (root's sandbox's id, else None) under its bounds (prlimit's in it, counted in its
    own user namespace, the stage's, and its memory and processes in all, in cgroups of its own or watched): what Ran,
    the files it takes from /out taken where it ended well. No process in it shows the host's paths: bwrap, with no
    environment, reads its arguments from a file."""
    bounds, (args, staged) = request.bounds, arguments(request)
    arches = [seccomp.Arch.X86_64] + ([seccomp.Arch.X86] if request.i386 else [])
    bpf = in_memory("seccomp", sandbox_filter(allowed_calls(os.path.join(os.path.dirname(__file__), "sandbox-calls")),
                    arches, DOCKERS_PERSONALITIES + (I386_PERSONALITIES if request.i386 else ())).export_bpf)
    args = in_memory("args", lambda file: file.write(b"".join(os.fsencode(arg) + b"\0" for arg in
                                                          ["--seccomp", str(bpf), *args, "--remount-ro", "/"])))
    stage(staged, bounds["space"], owner)
    groups = Groups({})
    try:
        groups.make(bounds)  # the room's files, in memory, count in the memory group too
        # One past the pids group's bound, where it counts them, which then refuses first and counts the refusal.
        limited = ["/usr/bin/prlimit", f"--nproc={bounds['processes'] + ('pids' in groups.paths)}",
                   f"--as={bounds['memory'] * MIB}", f"--fsize={bounds['space'] * MIB}", "--"]
        status, bound, said, meter = watch([bwrap, "--args", str(args), "--", *limited, *request.command], (bpf, args),
                                           owner, bounds, groups)
        meter.look()
        if bound is None and (status != 0 or groups.killed() or groups.refused()):  # a group's, however it ended
            largest = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024  # the kernel's, of each reaped
            bound = bound_measured(said, meter, bounds, groups, largest)
        if bound == "memory" and meter.space * 2 >= bounds["memory"]:
            bound = "files"  # the memory bound, met mostly by what the build wrote into its room
    finally:
        groups.remove()
    refused, over = taken(request.take, request.into, request.take_max) if request.take and not (bound or status) else (
        [], False)
    return Ran(status if status >= 0 else 128 - status, "space" if over else bound, tuple(refused))

def isolated(request, bwrap, as_root, output):
    """REQUEST run as run runs it (root's as ids picked for it) in a child process, which the stage takes whole into
    namespaces of its own, its output into the file OUTPUT (a descriptor): what Ran, handed back as a value, or its
    stop. Where this process stops, the child is asked to stop and waited for: it removes what it made."""
    reading, writing = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    child, caller = None, os.getpid()
    try:
        with signals_held():  # a stop comes once the child is known, to be stopped with it
            child = os.fork()
            if child == 0:
                answer(request, bwrap, as_root, output, writing, caller)
            os.close(writing)
        with open(reading, "rb") as pipe:
            answered = json.loads(pipe.read() or b'{"stop": ["the sandbox\'s stage was killed", null, 1]}')
    except BaseException:
        if child:
            os.kill(child, signal.SIGTERM)
        raise
    finally:
        if child:
            os.waitpid(child, 0)
    if "stop" in answered:
        raise Stop(*answered["stop"])
    return Ran(answered["ran"]["status"], answered["ran"]["bound"], tuple(answered["ran"]["refused"]))

def answer(request, bwrap, as_root, output, writing, caller):
    """The forked child of isolated: REQUEST run, its answer written to the pipe WRITING; it never returns, whatever
    happens, takes signals only while it runs, and is stopped where its CALLER ends, even killed: it holds the caller's
    locks."""
    said = {"stop": ["the sandbox's stage failed", None, 1]}
    try:
        try:
            checked(LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0), "prctl")
            if os.getppid() != caller:  # ended before it could be told
                os.kill(os.getpid(), signal.SIGTERM)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
            for fd in (1, 2):
                os.dup2(output, fd)
            said = {"ran": dataclasses.asdict(run(request, bwrap, pick_ids()[0] if as_root else None))}
        except Stop as stop:
            said = {"stop": [stop.message, stop.hint, stop.status]}
        except OSError as error:
            said = {"stop": [failed_call(error).message, None, 1]}
        except subprocess.SubprocessError as error:  # the sandbox's start refused
            said = {"stop": [f"the sandbox's stage failed: {visible(str(error))}", None, 1]}
        finally:
            signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
            os.write(writing, json.dumps(said).encode())
    finally:
        os._exit(0)

def in_all(bounds):
    """How the sandbox's processes and its memory in all are bounded here, as the plan says them."""
    return (f"{bounds['processes']} processes{', by cgroup' if Groups.offered('pids') else ''}",
            f"{bounds['memory']} MiB of memory in all, {'by cgroup' if Groups.offered('memory') else 'watched'}")
