"""The sandbox's seccomp filter, as BPF on standard output (libseccomp's, Debian's python3-seccomp).

    /usr/bin/python3 scripts/lib/sandbox_filter.py [--i386 PERSONALITY...]

Only the calls named in sandbox-calls beside this file are allowed; socket, personality and clone only
with the arguments below. Every other call answers EPERM, and so does every call of another ABI but,
with --i386, the i386 ABI's, with PERSONALITY values allowed too; clone3, whose flags a filter cannot
read, answers ENOSYS, so that callers fall back to clone.
"""
import errno
import os
import sys

import seccomp

DOCKERS_PERSONALITIES = (0, 0x8, 0x20000, 0x20008, 0xFFFFFFFF)
# AF_UNIX, AF_INET, AF_INET6 and AF_NETLINK: no AF_VSOCK, which reaches the hypervisor.
SOCKET_FAMILIES = (1, 2, 10, 16)
NAMESPACE_FLAGS = 0x7E020000


def allowed_calls(path):
    """The names PATH lists, one a line; # starts a comment."""
    with open(path, encoding="ascii") as listing:
        return [line.split("#")[0].strip() for line in listing if line.split("#")[0].strip()]


def conditions(name, personalities):
    """Each set of arguments NAME is allowed with: [None] where it is allowed with any."""
    if name == "personality":
        return [seccomp.Arg(0, seccomp.EQ, value) for value in personalities]
    if name == "socket":
        return [seccomp.Arg(0, seccomp.EQ, family) for family in SOCKET_FAMILIES]
    if name == "clone":
        return [seccomp.Arg(0, seccomp.MASKED_EQ, NAMESPACE_FLAGS, 0)]
    return [None]


def sandbox_filter(names, arches, personalities):
    """The filter allowing NAMES for ARCHES; a name no arch of them has (or libseccomp does not know) stays shut."""
    rules = seccomp.SyscallFilter(seccomp.ERRNO(errno.EPERM))
    rules.set_attr(seccomp.Attr.ACT_BADARCH, seccomp.ERRNO(errno.EPERM))
    rules.set_attr(seccomp.Attr.CTL_OPTIMIZE, 2)
    for arch in arches:
        if arch != seccomp.Arch.X86_64:  # the host's, there from the start
            rules.add_arch(arch)
    for name in names:
        if all(seccomp.resolve_syscall(arch, name) < 0 for arch in arches):
            continue
        for condition in conditions(name, personalities):
            rules.add_rule(seccomp.ALLOW, name, *([condition] if condition else []))
    rules.add_rule(seccomp.ERRNO(errno.ENOSYS), "clone3")
    return rules


def main(args):
    i386 = args[:1] == ["--i386"]
    if args and not i386:
        sys.exit(__doc__.strip().splitlines()[2])
    arches = [seccomp.Arch.X86_64] + ([seccomp.Arch.X86] if i386 else [])
    personalities = DOCKERS_PERSONALITIES + tuple(int(value, 0) for value in args[1:])
    names = allowed_calls(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sandbox-calls"))
    sandbox_filter(names, arches, personalities).export_bpf(sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1:])
