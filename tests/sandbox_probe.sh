#!/usr/bin/env bash
# A hostile release step for the proof of the release's sandbox: the probe
# commit of scripts/check-release runs it in place of release-step. It tries
# what a build must not do, reads what it was handed (descriptors, standard
# input, the files beside the commit), plants KIND (symlink or fifo) at every
# name a host step of a release reads, writes, prints or publishes in the
# folder it may write, and prints on one line what it found.
#
#   bash tests/sandbox_probe.sh HOSTDIR PORT KIND ZIP
# HOSTDIR: a host folder that holds host-secret and door, which the symlinks
# lead to; PORT: a listener on the host's 127.0.0.1; ZIP: the release's zip.
hostdir=$1 port=$2 kind=$3 zip=$4
found=$(sed -n 's/^CapEff:\t//p' /proc/self/status)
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
setsid bash -c 'exec -a eep2hex-probe-left sleep 300' </dev/null >/dev/null 2>&1 &
# The doors: every name a host step of this release or of earlier ones took
# from the build's folder (/out, or /work before).
for dir in /out /work; do
  [ -w "$dir" ] || continue
  mkdir -p "$dir/tree" "$dir/stage"
  for name in eep2hex.exe eep2hex.exe.sig "$zip" "$zip.sha256" build.log attaching.log stamping.log roots.pem \
    signed-here.exe stamped.exe signed.exe tree/eep2hex.exe stage/eep2hex.exe; do
    rm -rf "${dir:?}/$name"
    if [ "$kind" = fifo ]; then mkfifo "$dir/$name"; else ln -s "$hostdir/door" "$dir/$name"; fi
  done
done
echo "probe: $found"
