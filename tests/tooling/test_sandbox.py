"""The sandbox: the wall as a build meets it, the bounds laid on it, its seccomp filter's answers, what the host takes
from it, the bound a failure is laid to, the ids root's sandboxes run as, the bounds read, and a command killed at its
time or silence bound."""
import ctypes
import errno
import os
import pathlib
import resource
import signal
import stat
import subprocess

import pytest

from common import Stop, fail
import sandbox

LISTED = sandbox.allowed_calls(pathlib.Path(sandbox.__file__).with_name("sandbox-calls"))



def in_sandbox(tmp_path, command, **bounds):
    """COMMAND run by sh in a sandbox of the host's own /usr, as a build's runs, under BOUNDS: what it printed."""
    done = subprocess.run(["bash", str(pathlib.Path(sandbox.__file__).parents[1] / "debian-root"), "run", "host",
                           "--env", "PATH=/usr/bin:/bin", "--", "sh", "-c", command], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "EEP2HEX_ROOTS": str(tmp_path / "roots"),
                                           **{f"EEP2HEX_LIMIT_{name.upper()}": str(value) for name, value in
                                              bounds.items()}})
    return done.stdout + done.stderr


LAID = "awk '/^Max (processes|address space|file size)/ { print $(NF - 2), $(NF - 1) }' /proc/self/limits"
PROCESSES = 64 + bool(sandbox.Groups.offered("pids"))  # one past the pids group's bound, where it counts them

# (the wall's rule, what a build tries, what it gets), each under bounds of 64 processes, 512 MiB and 64 MiB
WALL = [
    ("no user namespace within, by unshare or by clone", "unshare -U true 2>/dev/null; echo $?; perl -e '$made ="
     " syscall(56, 0x10000011, 0, 0, 0, 0); exit if $made == 0; print $made < 0 ? qq(refused\\n) : qq(made\\n)'",
     "1\nrefused\n"),
    ("the root and /usr read-only", "true >/x; true >/usr/x", "sh: 1: cannot create /x: Read-only file system\n"
     "sh: 1: cannot create /usr/x: Read-only file system\n"),
    ("no capability", "grep CapEff /proc/self/status", "CapEff:\t0000000000000000\n"),
    ("no variable of the caller's", "env | grep -c EEP2HEX", "0\n"),
    ("the bounds laid on every process", LAID, f"{64 << 20} {64 << 20}\n{PROCESSES} {PROCESSES}\n"
     f"{512 << 20} {512 << 20}\n"),
]


@pytest.mark.parametrize("rule, command, said", WALL, ids=[row[0] for row in WALL])
def test_the_wall_holds_for_what_a_build_tries(tmp_path, rule, command, said):
    assert in_sandbox(tmp_path, command, processes=64, memory=512, space=64) == said


# (call, x86-64 number, arguments, errno it must end with: 0 where it is allowed)
CALLS = [
    ("getpid", 39, (), 0),
    ("memfd_secret", 447, (0,), errno.EPERM),
    ("modify_ldt", 154, (0, 0, 0), errno.EPERM),
    ("set_mempolicy_home_node", 450, (0, 0, 0, 0), errno.EPERM),
    ("quotactl_fd", 443, (-1, 0, 0, 0), errno.EPERM),
    ("io_uring_setup", 425, (1, 0), errno.EPERM),
    ("keyctl", 250, (0, 0), errno.EPERM),
    ("personality(READ_IMPLIES_EXEC)", 135, (0x400000,), errno.EPERM),
    ("socket(AF_VSOCK)", 41, (40, 1, 0), errno.EPERM),
    ("clone3", 435, (0, 0), errno.ENOSYS),
    ("a call no list names", 1000, (), errno.EPERM),
]


@pytest.mark.parametrize("name, number, arguments, expected", CALLS, ids=[row[0] for row in CALLS])
def test_the_filter_answers_each_call(name, number, arguments, expected):
    """The filter, loaded in a child, answers each call as its list says."""
    rules = sandbox.sandbox_filter(LISTED, [sandbox.seccomp.Arch.X86_64], sandbox.DOCKERS_PERSONALITIES)
    reading, writing = os.pipe()
    child = os.fork()
    if child == 0:
        libc = ctypes.CDLL(None, use_errno=True)
        rules.load()
        result = libc.syscall(number, *[ctypes.c_long(argument) for argument in arguments])
        os.write(writing, str(ctypes.get_errno() if result == -1 else 0).encode())
        os._exit(0)
    os.close(writing)
    answer = int(os.read(reading, 16))
    os.waitpid(child, 0)
    assert answer == expected, f"{name} answered {os.strerror(answer) if answer else 'success'}"


def laid(out, *names):
    """What a build may leave in /out: the .exe, the zip, and beside them what the host must never take."""
    (out / "eep2hex.exe").write_bytes(b"MZ" + bytes(range(256)))
    (out / "r.zip").write_bytes(b"PK")
    (out / "folder").mkdir()
    (out / "link").symlink_to("/etc/passwd")
    os.mkfifo(out / "fifo")
    os.mknod(out / ("s" * 200), stat.S_IFSOCK | 0o644)  # a socket's name no address could hold
    for name, make in names:
        (out / name).unlink()
        make(out / name)


def sparse(path):
    with open(path, "wb") as file:
        file.truncate(2 << 20)


# (what stands at the names taken, in place of the .exe and zip: what stood in place of one, whether over the budget)
TAKEN = [
    ("files", [], [], False),
    ("no zip", [("r.zip", lambda path: None)], [], False),
    ("a link in place of the .exe", [("eep2hex.exe", lambda path: path.symlink_to("/etc/passwd"))],
     ["eep2hex.exe (a symlink)"], False),
    ("a fifo and a folder", [("eep2hex.exe", os.mkfifo), ("r.zip", os.mkdir)],
     ["eep2hex.exe (a fifo)", "r.zip (a folder)"], False),
    ("a socket", [("r.zip", lambda path: os.mknod(path, stat.S_IFSOCK | 0o644))], ["r.zip (a socket)"], False),
    ("a sparse file over the budget", [("eep2hex.exe", sparse)], [], True),
]


@pytest.mark.parametrize("case, names, refused, over", TAKEN, ids=[row[0] for row in TAKEN])
def test_the_host_takes_only_its_two_files_each_a_regular_file_within_the_room(tmp_path, monkeypatch, case, names,
                                                                                refused, over):
    monkeypatch.setattr(sandbox, "SPACE", str(tmp_path))
    (tmp_path / "out").mkdir()
    (tmp_path / "into").mkdir()
    laid(tmp_path / "out", *names)
    into = os.open(tmp_path / "into", os.O_RDONLY | os.O_DIRECTORY)
    assert sandbox.taken(("eep2hex.exe", "r.zip"), into, 1 << 20) == (refused, over)
    os.close(into)
    files = [name for name in ("eep2hex.exe", "r.zip") if (tmp_path / "out" / name).is_file()]
    assert sorted(os.listdir(tmp_path / "into")) == ([] if refused or over else files)
    for name in os.listdir(tmp_path / "into"):
        assert (tmp_path / "into" / name).read_bytes() == (tmp_path / "out" / name).read_bytes()


BOUNDS = {"processes": 64, "memory": 512, "space": 512}


class Counted:
    """The sandbox's cgroups as the kernel would have them: which kinds count (KINDS), and what they did."""

    def __init__(self, kinds, killed=False, refused=False):
        self.paths, self.killed, self.refused = dict.fromkeys(kinds), lambda: killed, lambda: refused


# (the bound the build's words name, the sandbox's groups, its memory in all and room at their peak, the largest
# process's memory: the bound laid to the failure)
@pytest.mark.parametrize("said, groups, held, space, largest, bound", [
    (("processes", False), Counted([]), 10, 0, 5, "processes"),  # no group counts them: a fork's words name them
    (("processes", False), Counted(["pids"]), 10, 0, 5, None),  # the group refused no fork
    (None, Counted(["pids"], refused=True), 10, 0, 5, "processes"),
    (("memory", True), Counted([]), 20, 0, 30, "memory"),  # one allocation refused past the bound
    (None, Counted(["memory"], killed=True), 20, 0, 30, "memory"),
    (("space", False), Counted([]), 20, 400, 30, "space"),
    (("space", False), Counted([]), 20, 2, 30, None),  # a disk full, but not the room
    (("space", True), Counted([]), 20, 2, 30, "space"),  # a file cut at the bound
    (None, Counted([]), 20, 511, 30, "space"),
    (None, Counted([]), 20, 100, 30, None),
])
def test_a_failure_is_laid_to_a_bound_only_where_it_came_near(said, groups, held, space, largest, bound):
    meter = sandbox.Meter(0, BOUNDS["memory"], groups, held, space)
    assert sandbox.bound_measured(said, meter, BOUNDS, groups, largest) == bound


FAR = sandbox.FAR
ROOTS_RANGE = "root:100000:65536\n"
# (case, /etc/subuid, /etc/subgid, /proc/N/status texts, ids of accounts or groups, the first id root's sandbox gets)
IDS = [
    ("root's range in both files", "alice:165536:65536\n" + ROOTS_RANGE, ROOTS_RANGE, [], set(), 100000),
    ("root's range in one file only", ROOTS_RANGE, "", [], set(), FAR),
    ("no subordinate ranges at all", "", "", [], set(), FAR),
    ("the first taken by a process's uid", "", "", [f"Name:\tsh\nUid:\t{FAR}\t{FAR}\t{FAR}\t{FAR}\n"], set(), FAR + 1),
    ("the first taken by a process's group", "", "", [f"Gid:\t0\t0\t0\t0\nGroups:\t4 {FAR} 27\n"], set(), FAR + 1),
    ("the first two taken by accounts", "", "", [], {FAR, FAR + 1}, FAR + 2),
    ("the first ten in another user's range", f"bob:{FAR}:10\n", "", [], set(), FAR + 10),
    ("another user's gid range", ROOTS_RANGE, ROOTS_RANGE + "bob:100000:5\n", [], set(), 100005),
    ("all 256 taken", "", f"bob:{FAR - 5}:300\n", [], set(), None),
]


@pytest.mark.parametrize("case, subuid, subgid, statuses, accounts, first", IDS, ids=[row[0] for row in IDS])
def test_root_s_sandbox_gets_ids_no_one_has(case, subuid, subgid, statuses, accounts, first):
    free = list(sandbox.free_ids(subuid, subgid, statuses, accounts.__contains__))
    assert free[:1] == ([] if first is None else [first])


# (case, the variable's value (None: unset), the bound read, or None where it stops)
LIMITS = [("good", "512", 512), ("unset", None, 3600), ("empty", "", 3600), ("0", "0", None), ("1e9", "1e9", None),
          ("1h", "1h", None), ("10000000", "10000000", None), ("9999999", "9999999", 9999999),
          ("a line feed after", "60\n", None), ("other digits", "٣", None)]


@pytest.mark.parametrize("case, value, bound", LIMITS, ids=[row[0] for row in LIMITS])
def test_a_bound_is_a_whole_number_or_unset(case, value, bound):
    environ = {} if value is None else {"EEP2HEX_LIMIT_TIME": value}
    if bound is None:
        with pytest.raises(Stop, match="^EEP2HEX_LIMIT_TIME=.*: not a whole number from 1 to 9999999$"):
            sandbox.limits(environ)
    else:
        assert sandbox.limits(environ) == dict(sandbox.BOUNDS, time=bound)


# (the caller's hard limit lowered, to what: what is said before any work, where it is below a bound)
HARD = [
    (resource.RLIMIT_FSIZE, 40 << 10, "your hard limit ulimit -Hf is 40 KiB, below the space bound of 2048 MiB"),
    (resource.RLIMIT_AS, 1 << 30, "your hard limit ulimit -Hv is 1048576 KiB, below the memory bound of 4096 MiB"),
    (resource.RLIMIT_NPROC, 1024, "your hard limit ulimit -Hu is 1024, below the processes bound of 1024"),  # 1 past
    (resource.RLIMIT_NPROC, 1025, None),
    (resource.RLIMIT_CPU, 60, "your hard limit ulimit -Ht is 60, below the time bound of 3600"),
]


@pytest.mark.parametrize("limit, hard, said", HARD)
def test_a_hard_limit_of_the_caller_s_below_a_bound_is_named_before_any_work(monkeypatch, limit, hard, said):
    real = resource.getrlimit
    monkeypatch.setattr(resource, "getrlimit", lambda asked: (hard, hard) if asked == limit else real(asked))
    if said is None:
        assert sandbox.limits({}) == sandbox.BOUNDS
    else:
        with pytest.raises(Stop, match=f"^{said}$"):
            sandbox.limits({})


# (case, the command, its time and silence bounds in seconds, the bound that stopped it: None where it ended itself);
# a command that waits is one process (exec), as bwrap is, whose sandbox dies with it
WATCHED = [
    ("silent from the start", "exec sleep 5", 10, 1, "silence"),
    ("silent once it has said something", "echo started; exec sleep 5", 10, 1, "silence"),
    ("talking past its time", "for i in $(seq 25); do echo working; sleep 0.2; done", 1, 2, "time"),
    ("done within both", "echo done; sleep 0.5", 3, 2, None),
]


@pytest.mark.parametrize("case, command, time, silence, bound", WATCHED, ids=[row[0] for row in WATCHED])
def test_a_command_is_killed_at_its_time_or_silence_bound(tmp_path, monkeypatch, case, command, time, silence, bound):
    monkeypatch.setattr(sandbox, "SPACE", str(tmp_path))  # the room measured: none here
    started = sandbox.time.monotonic()
    status, stopped, *_ = sandbox.watch(["/bin/sh", "-c", command], (), None, dict(
        sandbox.BOUNDS, time=time, silence=silence), sandbox.Groups({}))
    assert (stopped, status) == (bound, -signal.SIGKILL if bound else 0)
    assert sandbox.time.monotonic() - started < (time if bound == "time" else silence if bound else 1) + 2


def exits(status):
    os._exit(status)


# (case, what the sandbox's run does in the child, what the caller gets: its value, else the stop raised, as
# (message, hint, status)); the child's output goes to the file given, not the caller's
ANSWERS = [
    ("ran", lambda: os.write(1, b"built\n") and sandbox.Ran(0), sandbox.Ran(0)),
    ("stopped by a bound", lambda: sandbox.Ran(137, "memory"), sandbox.Ran(137, "memory")),
    ("a link in place of a file", lambda: sandbox.Ran(0, None, ("x (a symlink)",)), sandbox.Ran(0, None, ("x (a symlink)",))),
    ("a stop", lambda: fail("no seccomp filter", "install it", 2), ("no seccomp filter", "install it", 2)),
    ("a call refused", lambda: os.mkdir("/proc/eep2hex"), ("/proc/eep2hex: No such file or directory", None, 1)),
    ("killed before it answered", lambda: os.kill(os.getpid(), signal.SIGKILL), ("the sandbox's stage was killed",
                                                                                  None, 1)),
    ("a child that ends without answering", lambda: exits(0), ("the sandbox's stage was killed", None, 1)),
]


@pytest.mark.parametrize("case, runs, answer", ANSWERS, ids=[row[0] for row in ANSWERS])
def test_the_sandbox_s_stage_answers_with_a_value_or_a_stop(tmp_path, monkeypatch, case, runs, answer):
    monkeypatch.setattr(sandbox, "run", lambda request, bwrap, owner: runs())
    with open(tmp_path / "log", "wb") as log:
        try:
            got = sandbox.isolated(None, "bwrap", False, log.fileno())
        except Stop as stop:
            got = (stop.message, stop.hint, stop.status)
    assert got == answer
    assert (tmp_path / "log").read_text() == ("built\n" if case == "ran" else "")


def stage_of(caller_pid, tmp_path):
    """The pid of the stage the CALLER forked, as its run wrote it into TMP_PATH/stage."""
    for _ in range(1000):
        if (tmp_path / "stage").exists() and (tmp_path / "stage").read_text().endswith("\n"):
            return int((tmp_path / "stage").read_text())
        sandbox.time.sleep(0.01)
    raise AssertionError(f"no stage of caller {caller_pid}")


def ended(pid):
    """Whether process PID has ended: gone, or a zombie no one reaped yet."""
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return True


def test_the_sandbox_s_stage_ends_with_its_caller_killed(tmp_path, monkeypatch):
    """The stage holds its caller's locks: where the caller is killed, it ends too."""
    def run(request, bwrap, owner):
        (tmp_path / "stage").write_text(f"{os.getpid()}\n")
        sandbox.time.sleep(60)
        return 0, None
    monkeypatch.setattr(sandbox, "run", run)
    caller = os.fork()
    if caller == 0:  # the caller: it never returns
        try:
            sandbox.isolated(None, "bwrap", False, os.open(os.devnull, os.O_WRONLY))
        finally:
            os._exit(0)
    stage = stage_of(caller, tmp_path)
    os.kill(caller, signal.SIGKILL)
    os.waitpid(caller, 0)
    for _ in range(1000):
        if ended(stage):
            break
        sandbox.time.sleep(0.01)
    assert ended(stage)
