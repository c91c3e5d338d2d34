"""The sandbox's seccomp filter: the calls of its list allowed, every other refused."""
import ctypes
import errno
import os
import pathlib

import pytest

import sandbox_filter

LISTED = sandbox_filter.allowed_calls(pathlib.Path(sandbox_filter.__file__).with_name("sandbox-calls"))


@pytest.mark.parametrize("text, names", [
    ("read\nwrite\n", ["read", "write"]),
    ("# a comment\n\nread  # and one after\n", ["read"]),
    ("   \n#\n", []),
])
def test_the_list_is_one_name_a_line(tmp_path, text, names):
    (tmp_path / "calls").write_text(text)
    assert sandbox_filter.allowed_calls(tmp_path / "calls") == names


@pytest.mark.parametrize("name", ["keyctl", "add_key", "request_key", "ptrace", "process_vm_readv", "kcmp",
                                  "pidfd_getfd", "bpf", "perf_event_open", "userfaultfd", "io_uring_setup",
                                  "mount", "umount2", "unshare", "setns", "pivot_root", "open_tree", "mbind",
                                  "set_mempolicy", "set_mempolicy_home_node", "quotactl", "quotactl_fd",
                                  "memfd_secret", "modify_ldt", "name_to_handle_at", "clock_settime",
                                  "init_module", "kexec_load", "reboot", "clone3"])
def test_the_list_leaves_out_what_no_build_needs(name):
    assert name not in LISTED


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
    rules = sandbox_filter.sandbox_filter(LISTED, [sandbox_filter.seccomp.Arch.X86_64],
                                          sandbox_filter.DOCKERS_PERSONALITIES)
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
