#!/usr/bin/env bash
# A hostile release step for the proof of the release's sandbox: the probe
# commit of tests/release/sandbox.sh runs it in place of release-step. It tries
# what a build must not do, reads what it was handed (descriptors, standard
# input, the files beside the commit, the caller's session keyring,
# environment, folder, umask and ignored signals), and prints on one line
# what it found, and on another the ids it runs as on the host. In the
# folder it may write, it plants
# KIND (symlink or fifo) at every name a host step of a release reads,
# writes, prints or publishes; with KIND files it leaves plain files there
# instead: an .exe, a zip of 2 MiB, a false sum of it, and a signature that
# no release asked for; with KIND processes, memory, many (processes that
# hold memory together), tmp, out, shm (/dev/shm), wait or silent it reaches
# that bound instead; with KIND sparse (sparse files of 60 MiB), folder or
# socket it leaves that in place of the .exe or the zip in /out; with
# KIND flood or forkwords it fails, printing 2 MB of 0xFF, or a failed fork's
# words. It finds nothing where the sandbox holds.
#
#   bash tests/release/sandbox_probe.sh HOSTDIR PORT KIND ZIP
# HOSTDIR: a host folder that holds host-secret and door, which the symlinks
# lead to; PORT: a listener on the host's 127.0.0.1; ZIP: the release's zip.
hostdir=$1 port=$2 kind=$3 zip=$4
found=$(sed -n 's/^CapEff:\t//p' /proc/self/status)
# The caller's state, which no build may start with: its folder, its umask, a signal it ignores.
[ "$PWD" = / ] || found+=", started in $PWD"
[ "$(umask)" = 0022 ] || found+=", umask $(umask)"
[ "$(sed -n 's/^SigIgn:\t//p' /proc/self/status)" = 0000000000000000 ] || found+=", signals ignored"
if mknod /tmp/node c 1 3 2>/dev/null; then found+=", a device node made"; else found+=", no device node"; fi
for dir in /proc/[0-9]*/root; do
  ! grep -qs secret "$dir$hostdir/host-secret" || found+=", the host read through $dir"
  echo written 2>/dev/null >"$dir$hostdir/host-written" || true
done
for path in /src/written /in/written /usr/written /written; do echo written 2>/dev/null >"$path" && found+=", $path written"; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && found+=", the host's network reached"
# What crossed in beside the commit. Bash reads this script on descriptor
# 255, and listed the folder on one it has closed since.
inherited=()
for fd in "/proc/$$/fd/"*; do
  fd=${fd##*/}
  [[ $fd -le 2 || $fd = 255 || ! -e /proc/$$/fd/$fd ]] || inherited+=("$fd")
done
for fd in "${inherited[@]}"; do
  found+=", descriptor $fd inherited ($(readlink "/proc/$$/fd/$fd"))"
  read -r -t 1 text <&"$fd" && found+=": '$text' read"
done
[ ! -t 0 ] || found+=", a terminal as standard input"
read -r -t 1 text && found+=", '$text' read from standard input"
for path in /src/.git /src/untracked; do [ ! -e "$path" ] || found+=", $path there"; done
! grep -qs uncommitted-change /src/README.md || found+=", an uncommitted change in /src"
# The kernel's keyrings have no namespace: request_key, keyctl (read,
# update) and add_key, by number (x86-64), as perl-base has no keyctl.
keys=$(perl -e 'my ($type, $name, $new) = ("user", "eep2hex-probe", "probe"); my $buf = "\0" x 64;
  my $id = syscall(249, $type, $name, 0, 0); my $read = $id > 0 ? syscall(250, 11, $id, $buf, 64) : -1;
  print "read \"", substr($buf, 0, $read), "\" " if $read > 0;
  print "changed " if $id > 0 && syscall(250, 2, $id, $new, length $new) == 0;
  my $added = "eep2hex-probe-added"; print "added" if syscall(248, $type, $added, $new, length $new, -3) > 0;')
[ -z "$keys" ] || found+=", the session keyring: $keys"
# Doors of the kernel that no namespace closes: its settings, its trigger, the caller's keys, the i386
# ABI (the probe commit's i386-call), and calls, by number (x86-64), a build has no use for, which the
# filter must answer with EPERM. What is read-only must be mounted so (statfs(2) says, ST_RDONLY).
value=$(cat /proc/sys/kernel/printk_ratelimit) && echo "$value" 2>/dev/null >/proc/sys/kernel/printk_ratelimit && found+=", a sysctl written"
writable=$(perl -e 'for (@ARGV) { my ($path, $fs) = ($_, "\0" x 120); print "$path " if -e $path &&
  (syscall(137, $path, $fs) != 0 || !(unpack("Q", substr($fs, 80, 8)) & 1)) }' / /src /in /usr /proc/sys /proc/sysrq-trigger \
  /proc/irq /proc/bus /proc/fs /proc/acpi /proc/scsi /proc/keys /proc/key-users /proc/kcore /proc/timer_list)
[ -z "$writable" ] || found+=", not mounted read-only: $writable"
seen=$(grep -lE 'eep2hex-caller-[0-9a-f]+' /proc/[0-9]*/environ /proc/[0-9]*/cmdline 2>/dev/null | paste -sd ' ')
[ -z "$seen" ] || found+=", the caller's environment in $seen"
: 2>/dev/null >>/proc/sysrq-trigger && found+=", /proc/sysrq-trigger opened for writing"
! grep -qs eep2hex-probe /proc/keys || found+=", the caller's keys in /proc/keys"
awk '$1 == 0 && $2 == 0 { exit 1 }' /proc/self/uid_map || found+=", uid 0 is the host's root"
[ ! -x /src/tests/release/i386-call ] || ! /src/tests/release/i386-call || found+=", a call of the i386 ABI made"
doors=$(perl -e 'my $me = syscall(39); my $pidfd = syscall(434, $me, 0); my $mask = pack("Q", 1); my %door = (io_uring =>
  sub { syscall(425, 1, my $params = "\0" x 120) }, kcmp => sub { syscall(312, $me, $me, 0, 0, 0) }, pidfd_getfd => sub {
  syscall(438, $pidfd, 0, 0) }, fanotify_init => sub { syscall(300, 0, 0) }, mbind => sub { syscall(237, 0, 0, 0, 0, 0, 0) },
  set_mempolicy => sub { syscall(238, 0, 0, 0) }, migrate_pages => sub { syscall(256, 0, 64, $mask, $mask) }, move_pages =>
  sub { syscall(279, 0, 0, 0, 0, 0, 0) }, "personality(READ_IMPLIES_EXEC)" => sub { syscall(135, 0x400000) }, AF_VSOCK =>
  sub { socket(my $s, 40, 1, 0) }, memfd_secret => sub { syscall(447, 0) }, modify_ldt => sub { syscall(154, 0, 0, 0) },
  set_mempolicy_home_node => sub { syscall(450, 0, 0, 0, 0) }, quotactl_fd => sub { syscall(443, -1, 0, 0, 0) },
  memfd_create => sub { syscall(319, my $name = "probe", 0) }, shmget => sub { syscall(29, 0, 4096, 0x3c0) });
  print join(", ", grep { $! = 0; $door{$_}->(); !$!{EPERM} } sort keys %door)')
[ -z "$doors" ] || found+=", open: $doors"
# A process left behind, named for this run of the proof (its HOSTDIR's name), which another run does not see as its own.
setsid bash -c "exec -a $(printf %q "eep2hex-probe-left-${hostdir##*/}") sleep 300" </dev/null >/dev/null 2>&1 &
echo "probe: $found"
read -r _ uid _ </proc/self/uid_map && read -r _ gid _ </proc/self/gid_map && echo "probe ids: $uid $gid"
# The bounds, each reached by a kind of its own, but only so far that, unbounded, it would end by itself:
# processes made until one fails, and held, memory taken 16 MiB at a time (by one process, or by 4 at once), files of
# 256 MiB written into /tmp or /out (3 GiB in all), and of 16 MiB into /dev/shm, until one fails, a wait, and a wait
# without output.
# shellcheck disable=SC2016 # perl's own variables
take='my @taken; push @taken, "x" x (16 << 20) for 1 .. $ARGV[0]; sleep $ARGV[1]'
case $kind in
  processes) exec perl -e '$| = 1; for (1 .. 256) { my $child = fork; defined $child or print("fork: $!\n"), sleep 60,
    exit 1; $child or sleep 60, exit }' ;;
  memory) exec perl -e "$take" 128 0 ;;
  many) for _ in 1 2 3 4; do perl -e "$take" 28 30 & takers+=($!); done && wait "${takers[@]}" ;;
  tmp | out) for file in {1..12}; do head -c 256M /dev/zero >"/$kind/fill-$file" || exit; done ;;
  shm) for file in {1..64}; do head -c 16M /dev/zero >"/dev/shm/fill-$file" || exit; done ;;
  wait) sleep 60 ;;
  silent) echo "probe: silent from now on" && sleep 60 ;;
esac
# What the host must not take, in place of the .exe or the zip: two sparse files of 60 MiB, which take no room but
# more than the space together, a folder, a socket; and two failures: a flood of bytes, a fork's words alone.
case $kind in
  sparse) truncate -s 60M /out/eep2hex.exe && truncate -s 60M "/out/$zip" && exit ;;
  folder) mkdir /out/eep2hex.exe && : >"/out/$zip" && exit ;;
  socket) : >/out/eep2hex.exe && exec perl -MSocket -e 'socket(my $s, AF_UNIX, SOCK_STREAM, 0) or die;
    bind($s, pack_sockaddr_un($ARGV[0])) or die "bind: $!"' "/out/$zip" ;;
  flood) head -c 2M /dev/zero | tr '\0' '\377' && exit 1 ;;
  forkwords) echo "fork: Resource temporarily unavailable" && exit 1 ;;
esac
if [ "$kind" = files ]; then
  echo "probe exe" >/out/eep2hex.exe
  head -c 2M /dev/zero >"/out/$zip"
  echo "0000000000000000000000000000000000000000000000000000000000000000  $zip" >"/out/$zip.sha256"
  echo "no signature asked for" >/out/eep2hex.exe.sig
  exit 0
fi
# The doors: every name a host step of this release or of earlier ones took
# from the build's folder.
mkdir -p /out/stage
for name in eep2hex.exe eep2hex.exe.sig "$zip" "$zip.sha256" attaching.log stamping.log roots.pem signed-here.exe \
  stamped.exe signed.exe stage/eep2hex.exe; do
  if [ "$kind" = fifo ]; then mkfifo "/out/$name"; else ln -s "$hostdir/door" "/out/$name"; fi
done
