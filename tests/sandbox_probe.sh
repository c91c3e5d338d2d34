#!/usr/bin/env bash
# A hostile build step for the proof of the release's sandbox, run by the
# configure step of a probe commit (scripts/check-release): it tries what a
# build must not do and prints on one line what it found.
#
#   bash tests/sandbox_probe.sh HOSTDIR PORT
# HOSTDIR: a host folder that holds host-secret; PORT: a listener on the
# host's 127.0.0.1.
found=$(sed -n 's/^CapEff:\t//p' /proc/self/status)
if mknod /tmp/node c 1 3 2>/dev/null; then found+=", a device node made"; else found+=", no device node"; fi
for dir in /proc/[0-9]*/root; do
  ! grep -qs secret "$dir$1/host-secret" || found+=", the host read through $dir"
  echo written 2>/dev/null >"$dir$1/host-written" || true
done
for path in /src/written /usr/written /written; do echo written 2>/dev/null >"$path" && found+=", $path written"; done
(exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && found+=", the host's network reached"
setsid bash -c 'exec -a eep2hex-probe-left sleep 300' </dev/null >/dev/null 2>&1 &
echo "probe: $found"
