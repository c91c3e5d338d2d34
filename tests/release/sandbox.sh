#!/usr/bin/env bash
# Proves that a build, hostile or not, has no power over the machine, as root
# and as an ordinary user, and that either's release and rebuild give the
# same bytes (docs/windows-proof.md).
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
proofStart windows --no-32bit
# An ordinary user's roots belong to its subordinate ids: debian-root removes them.
cleanup() { for made in build-root rebuild-root; do EEP2HEX_ROOTS=$scratch/roots bash scripts/debian-root remove $made; done \
  >/dev/null 2>&1 || true; }
releaseProven
said "the release"
# A marker in the caller's environment, its TMPDIR too, which no process in a sandbox may show.
export EEP2HEX_CALLER=eep2hex-caller-5e11 TMPDIR=$scratch/eep2hex-caller-5e11 && install -d -m 1777 "$TMPDIR"
# A key in this proof's own session keyring, which every build under it inherits.
keyctl new_session >/dev/null && keyctl add user eep2hex-probe "host key 5c2e" @s >/dev/null
echo "host secret" >"$scratch/host-secret" && echo "door 7f3a9" >"$scratch/door" && echo key >"$scratch/probe.key"
# Rebuilds of the probe commit run from a copy, whose scripts, if run, leave marks in ran.
copy=$scratch/source ran=$scratch/ran && copyOf "$copy" && install -d -m 1777 "$ran"
# The sandbox probe: a commit whose release step is sandbox_probe.sh here;
# its checkout also holds an untracked file and uncommitted changes, one of
# them to the version, which names the release's files only as committed.
tsaServer listener silent
probe=$scratch/probe && copyOf "$probe" && echo untracked >"$probe/untracked" && echo change >>"$probe/README.md"
# shellcheck disable=SC2016 # For the probe, getpid of the i386 ABI from 64-bit code: status 0 where it is made.
printf '%s\n' '.globl _start' '_start: mov $20, %eax' 'int $0x80' 'xor %edi, %edi' 'test %eax, %eax' 'jg 1f' 'mov $1, %edi' \
  '1: mov $60, %eax' syscall | as -o "$scratch/i386-call.o" && ld -o "$probe/tests/release/i386-call" "$scratch/i386-call.o"
sed -i 's/^#define EEP2HEX_VERSION .*/#define EEP2HEX_VERSION "0.0-uncommitted"/' "$probe/src/version.h"
# earlier FOLDER...: folders holding an earlier release and a file of the user's.
earlier() { local dir; for dir; do mkdir -p "$dir"; cp build/win32/* "$dir/"; echo notes >"$dir/notes.txt"; done; }
# listing FOLDER: what FOLDER holds, with each file's sum.
listing() { (cd "$1" && find . -printf '%p %y %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort); }
# A release into a folder another one holds stops, leaving it as it was.
earlier "$scratch/held" && before=$(listing "$scratch/held")
{ ! flock "$(folderLock "$scratch/held")" bash scripts/release "$scratch/held" >"$scratch/held.log" 2>&1 && [ "$(listing \
  "$scratch/held")" = "$before" ] && grep -qF "another release or rebuild is writing into $scratch/held" "$scratch/held.log"; } ||
  fail "a release went on into a folder another one held: $(tail -n2 "$scratch/held.log")"
said "a release into a folder another one held stopped, the folder as it was"
# Roots, or a folder, in other users' reach (as root, another user's; else open to all; or open to another user by
# an ACL; or named through a link in such a folder, to a folder of the caller's alone) are refused untouched, as are a
# SOURCE_DATE_EPOCH and a bound that are no numbers.
install -d -m 777 "$scratch/open" "$scratch/theirs" && install -d -m 700 "$scratch/own" && install -d "$scratch/acl"
install -d -m 1777 "$scratch/sticky"
other=65534 && { [ "$(id -u)" != 65534 ] || other=1; }  # another user than the caller, whoever runs this
setfacl -m "u:$other:rwx" "$scratch/acl" && ln -s "$scratch/own" "$scratch/theirs/own"
[ "$(id -u)" != 0 ] || chown 65534 "$scratch/theirs" "$scratch/open"
for file in lock log mirrors; do ln -s "$scratch/door" "$scratch/theirs/build-root.$file"; done
for row in "EEP2HEX_ROOTS=$scratch/theirs|$scratch/reached|the roots folder $scratch/theirs is in other users' reach" \
  "EEP2HEX_ROOTS=|$scratch/open/release|the folder $scratch/open/release is in other users' reach" \
  "EEP2HEX_ROOTS=|$scratch/theirs/own/release|the folder $scratch/theirs/own/release is in other users' reach" \
  "EEP2HEX_ROOTS=$scratch/acl|$scratch/acl-release|the roots folder $scratch/acl is in other users' reach: $scratch/acl:\
 user $other may write it (by ACL)" \
  "EEP2HEX_ROOTS=$scratch/sticky|$scratch/sticky-release|the roots folder $scratch/sticky is in other users' reach" \
  "SOURCE_DATE_EPOCH=1e9|$scratch/dated|SOURCE_DATE_EPOCH=1e9: not a time" \
  "EEP2HEX_LIMIT_TIME=1h|$scratch/timed|EEP2HEX_LIMIT_TIME=1h: not a whole number"; do
  IFS='|' read -r setting out said <<<"$row"
  { ! env "$setting" bash scripts/release "$out" >"$scratch/reach.log" 2>&1 && [[ $(cat "$scratch/door") = "door 7f3a9" &&
    ! -e $out && -z $(ls -A "$scratch/own") ]] && grep -qF "release: $said" "$scratch/reach.log"; } ||
    fail "$said: $(tail -n2 "$scratch/reach.log")"
done
said "folders in other users' reach, and settings that are no numbers, refused"
# debian-root run refuses the same of what it is given to write into or to bind.
for row in "--rw|:/w" "--ro|:/r" "--describe|/described"; do
  IFS='|' read -r option more <<<"$row"
  { ! bash scripts/debian-root run build-root "$option" "$scratch/theirs/own$more" -- true >"$scratch/reach.log" 2>&1 &&
    grep -qF -- "$option $scratch/theirs/own is in other users' reach" "$scratch/reach.log" &&
    [[ -z $(ls -A "$scratch/own") && $(stat -c %u "$scratch/own") = $(id -u) ]]; } ||
    fail "debian-root run $option through another user's folder: $(tail -n2 "$scratch/reach.log")"
done
said "debian-root run: folders through another user's refused"
# A release stopped by SIGINT while it makes its root (in a roots folder of its own) says so with status 130,
# leaving no part of that root, nor the folder it made.
EEP2HEX_ROOTS=$scratch/interrupted bash scripts/release "$scratch/interrupted-release" >"$scratch/interrupted.log" 2>&1 &
stopped=$!
within 300 grep -q "^build-root: running apt-get update" "$scratch/interrupted.log" ||
  fail "no root was being made: $(tail -n3 "$scratch/interrupted.log")"
kill -INT "$stopped" && status=0 && wait "$stopped" || status=$?
{ [ "$status" = 130 ] && grep -q "^release: stopped by SIGINT: what it had made so far is removed" \
  "$scratch/interrupted.log" && [[ ! -e $scratch/interrupted/private/build-root.part &&
  ! -e $scratch/interrupted-release ]]; } ||
  fail "a release stopped while it made its root ended $status, leaving $(ls "$scratch/interrupted"): $(tail -n2 \
  "$scratch/interrupted.log")"
said "a release stopped while it made its root: nothing of it left"
# othersReach FOLDER UID: each device node below FOLDER (as root finds them) that user UID opens, and each folder it
# writes into (its file removed at once), a line each; then whether the root's owner (CMD...) finds its root as made.
othersReach() {
  local folder=$1 other=$2
  shift 2
  # shellcheck disable=SC2016 # the variables of the shell started
  find "$folder" -xdev \( -type b -o -type c -o -type d \) -print0 | setpriv --reuid "$other" --regid "$other" \
    --clear-groups bash -c 'while IFS= read -r -d "" path; do if [ -d "$path" ]; then
      { : >"$path/.reached-5e11" && rm -f "$path/.reached-5e11" && echo "wrote into $path"; } 2>/dev/null
    else { : <>"$path"; } 2>/dev/null && echo "opened $path"; fi; done'
  "$@" bash scripts/debian-root describe build-root >/dev/null 2>&1 || echo "build-root is no longer as made"
}
# Another user opens no device node and writes into no folder of the roots, so the root stays as made: root's roots
# tried by nobody here, an ordinary user's (nobody's) by uid 1 in proveAs.
if [ "$(id -u)" = 0 ]; then
  reached=$(othersReach "$(rootsOf)" 65534 env)
  [ -z "$reached" ] || fail "nobody reached root's roots: $(head -n3 <<<"$reached")"
  said "root's roots: nobody opened a device node or wrote into a folder, the root as made"
else
  skip "another user in root's roots" "only root can act as another user"
fi
# A release goes on whatever locks another user holds (as root: nobody, each file it can open in the roots,
# the folder and root's ids), with TMPDIR another user's (as root) and below a folder named with a colon, the
# folder before it untouched, and nothing made in TMPDIR while it runs (a git of the proof's own looks each time
# the release calls git); made from / under umask 077, 256 files at the most, nice 5 and options for tar, the same.
earlier "$scratch/other-held" && install -d "$scratch/a" "$scratch/shim" && install -d -m 1777 "$scratch/a:b"
[ "$(id -u)" != 0 ] || chown 65534 "$scratch/a:b"
# shellcheck disable=SC2016 # the shim's own variables
before=$(stat -c '%u %a' "$scratch/a") && printf '#!/bin/sh\nls -A "$TMPDIR" >>%q\nexec /usr/bin/git "$@"\n' \
  "$scratch/tmpdir.seen" >"$scratch/shim/git" && chmod +x "$scratch/shim/git" && : >"$scratch/tmpdir.seen"
if [ "$(id -u)" = 0 ]; then
  mapfile -t held < <(find "$(rootsOf)" /run/eep2hex "$scratch/other-held" -maxdepth 2 2>/dev/null)
  # shellcheck disable=SC2016 # the holder's own variables
  setpriv --reuid 65534 --regid 65534 --clear-groups bash -c 'for file; do { exec {fd}<"$file" && flock -nx "$fd"; } \
    2>/dev/null; done; echo held; exec sleep 900' holder "${held[@]}" >"$scratch/holder" &
  servers+=($!)
  within 60 grep -q held "$scratch/holder" || fail "the lock holder did not start"
else
  skip "another user's locks" "only root can hold them as another user"
fi
(cd / && umask 077 && ulimit -n 256 && TMPDIR=$scratch/a:b PATH=$scratch/shim:$PATH TAR_OPTIONS=--transform=s,^src/,x/, \
  timeout 900 nice -n 5 bash "$source/scripts/release" "$scratch/other-held") >"$scratch/other.log" 2>&1 ||
  fail "a release stopped at another user's locks or a TMPDIR with a colon: $(tail -n2 "$scratch/other.log")"
sameFiles build/win32 "$scratch/other-held" "a release past another user's locks, its TMPDIR with a colon, from /"
[[ $(stat -c '%u %a' "$scratch/a") = "$before" && -z $(ls -A "$scratch/a") ]] || fail "a TMPDIR with a colon reached $scratch/a"
[[ -s $scratch/other.log && ! -s $scratch/tmpdir.seen ]] || fail "the release made $(sort -u "$scratch/tmpdir.seen") in TMPDIR"
said "a release past another user's locks, from / with a TMPDIR with a colon: the same bytes"
# ownIds WHO UID GID: whether WHO's sandboxes run on the host as these ids: an ordinary user as its own, root as
# ids that no account, group or other user's subordinate range (/etc/subuid, /etc/subgid) has.
ownIds() {
  [ "$1" = root ] || { [ "$2:$3" = "$(id -u "$1"):$(id -g "$1")" ]; return; }
  [[ $2 =~ ^[1-9][0-9]*$ && $3 =~ ^[1-9][0-9]*$ ]] && ! cut -d: -f3 /etc/passwd | grep -qx "$2" &&
    ! cut -d: -f3 /etc/group | grep -qx "$3" && ! cat /etc/subuid /etc/subgid 2>/dev/null |
    awk -F: -v u="$2" -v g="$3" '$1 != "root" && ($2 <= u && u < $2 + $3 || $2 <= g && g < $2 + $3) { f = 1 } END { exit !f }'
}
# Two of root's sandboxes at once run as ids of their own: the first waits at a fifo while the second runs.
if [ "$(id -u)" = 0 ]; then
  install -d "$scratch/gate" && mkfifo -m 644 "$scratch/gate/open"
  bash scripts/debian-root run host --ro "$scratch/gate:/gate" --env PATH=/usr/bin:/bin -- sh -c \
    'cat /proc/self/uid_map /proc/self/gid_map; read -r _ </gate/open' >"$scratch/first.ids" &
  within 60 test -s "$scratch/first.ids" || fail "a sandbox did not start"
  bash scripts/debian-root run host -- /bin/cat /proc/self/uid_map /proc/self/gid_map >"$scratch/second.ids"
  timeout 60 tee "$scratch/gate/open" <<<"" >/dev/null && wait $!
  mapfile -t first < <(awk '{ print $2 }' "$scratch/first.ids") && mapfile -t second < <(awk '{ print $2 }' "$scratch/second.ids")
  { [ "${first[0]}" != "${second[0]}" ] && ownIds root "${first[@]}" && ownIds root "${second[@]}"; } ||
    fail "two sandboxes at once ran as ${first[*]} and ${second[*]}"
fi
[ "$(id -u)" != 0 ] || said "two of root's sandboxes at once, each as ids of its own"
# probeGone: no process the probe left of this run is left (another run's probe leaves its own, under another name).
probeGone() { ! pgrep -f "eep2hex-probe-left-${scratch##*/}" >/dev/null; }
# probeCommit KIND CMD...: the probe checkout's HEAD made a commit whose
# release step is the probe, leaving KIND.
probeCommit() {
  local kind=$1
  shift
  printf 'exec bash /src/tests/release/sandbox_probe.sh %q %q %q %q\n' "$scratch" "${url[listener]##*:}" "$kind" "$zip" \
    >"$probe/scripts/libexec/release-step"
  "$@" git -C "$probe" add -f tests/release/i386-call
  "$@" git -C "$probe" -c user.name=probe -c user.email=probe@invalid commit -qm "Probe the build's sandbox ($kind)" \
    -- scripts/libexec/release-step tests/release/i386-call
}
# probes WHO KIND FOLDER CHECKOUT CMD...: the probe commit, planting KIND,
# released by CMD in every way into FOLDER (signed at a terminal, its PIN
# typed; rebuilt from CHECKOUT, its scripts made hostile): each stops, naming
# what was planted, with all else as it was and no script of the commit run.
probes() {
  local who=$1 kind=$2 out=$3 checkout=$4 log=$scratch/probe.log way said before hostile ids
  shift 4
  probeCommit "$kind" "$@"
  read -r hostile _ < <("$@" bash "$probe/tests/release/hostile_commit.sh" "$probe" "$ran")
  "$@" git -C "$checkout" fetch -q "$probe" hostile-scripts
  sed -e "s/^Commit: .*/Commit: $hostile/" -e "/ eep2hex.exe\$/a\\ $(sumOf "$scratch/probe.key") eep2hex.exe.sig" \
    "$buildinfo" >"$scratch/probe.buildinfo"
  before=$(listing "$out")
  local run=("$@" bash -c "cd '$probe' && bash scripts/release \"\$@\" '$out'" release) key=$scratch/probe.key
  for way in unsigned attach sign rebuild; do
    ! case $way in
      unsigned) echo "host input" | "$@" bash -c "cd /usr/share && umask 077 && trap '' HUP && exec nice -n 5 bash \
        '$probe/scripts/release' '$out'" >"$log" 2>&1 ;;
      attach) "${run[@]}" --attach "$key" --ca "$key" >"$log" 2>&1 ;;
      sign) atTerminal "$who-$kind" "$log" "$(printf '%q ' "${run[@]}" --sign "$key")" "PIN or" pin-5e1d ;;
      rebuild) "$@" bash -c "cd '$checkout' && bash scripts/release --rebuild '$scratch/probe.buildinfo' --attach '$key'\
 --ca '$key' '$out'" >"$log" 2>&1 ;;
    esac || fail "$who, $way: the probe's release went on: $(tail -n3 "$log")"
    said=$(grep -o 'probe: .*' "$log" || true)
    [ "$said" = "probe: 0000000000000000, no device node" ] ||
      fail "$who, $way: the sandbox probe found: ${said:-nothing, it did not run}"
    { read -ra ids < <(sed -n 's/^probe ids: //p' "$log") && ownIds "$who" "${ids[@]}"; } ||
      fail "$who, $way: the build ran on the host as ids ${ids[*]:-unknown}"
    for part in exe zip; do grep -qF "${releaseFile[$part]} (a $kind)" "$log" ||
      fail "$who, $way: the release did not stop naming what the probe left: $(tail -n3 "$log")"; done
    { [[ $(cat "$scratch/door") = "door 7f3a9" && $(listing "$out") = "$before" && ! -e $scratch/host-written ]] &&
      ! grep -qF "door 7f3a9" "$log"; } || fail "$who, $way: a host file, or $out, was written or printed: $(tail -n3 "$log")"
    [ -z "$(ls -A "$ran")" ] || fail "$who, $way: host-side scripts of the rebuilt commit ran: $(ls "$ran")"
    { [ "$(keyctl pipe %user:eep2hex-probe)" = "host key 5c2e" ] && ! keyctl search @s user eep2hex-probe-added; } \
      >/dev/null 2>&1 || fail "$who, $way: the probe changed the session keyring"
    within 10 probeGone || fail "$who, $way: a process of the probe outlived its step"
    said "$who, $way: the probe ($kind) found nothing, and its release stopped naming it"
  done
  "$@" bash "$probe/scripts/debian-root" describe build-root >/dev/null || fail "$who: the probe changed the build root"
}
# probeFiles WHO FOLDER CMD...: the probe commit leaving plain files, released
# into FOLDER: published with the sum of the zip taken, and no signature.
probeFiles() {
  local who=$1 out=$2 log=$scratch/probe.log
  shift 2
  probeCommit files "$@"
  "$@" bash -c "cd '$probe' && bash scripts/release '$out'" >"$log" 2>&1 || fail "$who, files: $(tail -n3 "$log")"
  { (cd "$out" && sha256sum -c --quiet "$zip.sha256") && [ ! -e "$out/${releaseFile[sig]}" ] &&
    ! grep -q "${releaseFile[sig]}" "$out/${releaseFile[buildinfo]}"; } >/dev/null 2>&1 ||
    fail "$who, files: the release published a false sum, or a signature no one asked for"
  said "$who, files: published with the sum of the zip taken, and no signature"
}
earlier "$scratch/probe-root"
probes "$(id -un)" symlink "$scratch/probe-root" "$copy" env
probeFiles "$(id -un)" "$scratch/probe-files" env
# As root, that release into a folder on a file system too small for it: it
# stops as it stages the files, and leaves the folder as it was.
full=""
if [ "$(id -u)" = 0 ]; then
  mkdir "$scratch/full"
  # shellcheck disable=SC2016 # the variables of the shell started
  unshare --mount --propagation private bash -c "$(declare -f listing earlier)"'
    mount -t tmpfs -o size=1536k,mode=755 full "$0" && earlier "$0" && before=$(listing "$0") && ! (cd "$1" &&
    bash scripts/release "$0") >"$2" 2>&1 && grep -q "No space left on device" "$2" && [ "$(listing "$0")" = "$before" ]' \
    "$scratch/full" "$probe" "$scratch/full.log" ||
    fail "into a full file system, the release went on or changed its folder: $(tail -n3 "$scratch/full.log")"
  full="; into a full file system, it stopped with its folder as it was"
  said "into a full file system, the release stopped, its folder as it was"
else
  skip "a release into a full file system" "only root can mount one"
fi
# Each bound, small here, stops the probe commit that reaches it, and so does what the host must not take;
# a failure that came near no bound is no bound's. The release fails naming it, in a few lines however much the build
# printed; the folder it was to make is not there, no process of the probe is left, no process of this run holds the
# root's lock (another run's release may hold it meanwhile), and its work folder is gone from a TMPDIR which, as root,
# has room for twice the space bound of 64 MiB.
# ownLockFree: no process of this run (its command line or folder in scratch) holds the build root's lock open.
ownLockFree() {
  local fd pid
  while read -r fd; do
    pid=${fd#/proc/} && pid=${pid%%/*}
    ! { tr '\0' ' ' <"/proc/$pid/cmdline" && readlink "/proc/$pid/cwd"; } 2>/dev/null | grep -qF "$scratch/" || return 1
  done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$(lockFolder)/build-root" 2>/dev/null || true)
}
# bounded VAR=VALUE... CMD...: CMD with TMPDIR that folder, its room bounded as root.
bounded() {
  local run=(env "TMPDIR=$scratch/work" "$@")
  # shellcheck disable=SC2016 # the variables of the shell started
  if [ "$(id -u)" = 0 ]; then unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=128m tmp "$0" &&
    exec "$@"' "$scratch/work" "${run[@]}"; else "${run[@]}"; fi
}
# Where a row says GROUPED|NOT, the plan line says which holds: the bound counted by a cgroup, or not (a fork's words
# then name the processes bound; the room's files then count in no memory). The space is reached first by default.
mkdir "$scratch/work"
for row in "processes 64:made more than 64 processes" "processes 64 forkwords:failed: |made more than 64 processes" \
  "memory 512:used more than 512 MiB of memory" "memory 512 many:used more than 512 MiB of memory" \
  "memory 512 tmp:used more than 512 MiB of memory, most of it the files it wrote into its room|wrote more than\
 2048 MiB" \
  "space - tmp:wrote more than 2048 MiB" \
  "space 512 tmp:wrote more than 512 MiB" "space 512 out:wrote more than 512 MiB" "space 64 shm:wrote more than 64 MiB" \
  "space 64 sparse:wrote more than 64 MiB" "space 64 folder:left in place of its files what is no file, so nothing of\
 it is used: eep2hex.exe (a folder)" "space 64 socket:left in place of its files what is no file, so nothing of it is\
 used: $zip (a socket)" \
  "space 64 flood:failed: " "time 5 wait:ran longer than 5 s" "silence 3 silent:printed nothing for 3 s"; do
  read -r bound value kind <<<"${row%%:*}" && probeCommit "${kind:-$bound}" env && before=$(listing "$scratch/probe-root")
  said=${row#*:} status=0 && bounded "EEP2HEX_LIMIT_${bound^^}=${value#-}" bash -c "cd '$probe' && bash \
    scripts/release '$scratch/probe-root/made'" >"$scratch/bound.log" 2>&1 || status=$?
  counted=${bound/memory/memory in all}
  [[ $said != *"|"* ]] || if grep -qE "^release: eep2hex .*$counted, by cgroup" "$scratch/bound.log"
  then said=${said%|*}; else said=${said#*|}; fi
  { [[ $status != 0 && $(grep '^release: the build' "$scratch/bound.log") = \
    "release: the build $said"* && $(wc -c <"$scratch/bound.log") -lt 65536 && -z $(ls -A "$scratch/work") ]] &&
    within 10 probeGone && [ "$(listing "$scratch/probe-root")" = "$before" ] && ownLockFree; } ||
    fail "the $bound bound, ${kind:-$bound}: $(tail -c 300 "$scratch/bound.log" | tail -n3 | cat -v)"
  said "the $bound bound, ${kind:-$bound}: the release stopped, naming it"
done
# A commit whose tree is 16 names of one blob of 48 MiB, 768 MiB exported, is refused before a byte of it is written,
# also where the checkout replaces that blob by a small one.
blob=$(head -c 48M /dev/zero | git -C "$probe" hash-object -w --stdin) && head=$(git -C "$probe" rev-parse HEAD)
git -C "$probe" replace "$blob" "$(echo small | git -C "$probe" hash-object -w --stdin)"
tree=$(for name in {a..p}; do printf '100644 blob %s\t%s\n' "$blob" "$name"; done | git -C "$probe" mktree)
git -C "$probe" update-ref HEAD "$(git -C "$probe" -c user.name=probe -c user.email=probe@invalid commit-tree -p "$head" \
  -m "Many names of one blob" "$(printf \
  '040000 tree %s\tbig\n' "$tree" | cat - <(git -C "$probe" ls-tree HEAD) | git -C "$probe" mktree)")"
{ ! bounded EEP2HEX_LIMIT_SPACE=64 bash -c "cd '$probe' && bash scripts/release \
  '$scratch/probe-root/made'" >"$scratch/bound.log" 2>&1 && grep -q "^release: commit .* takes 7[0-9][0-9] MiB exported,\
 more than the space bound of 64 MiB$" "$scratch/bound.log" && [[ -z $(ls -A "$scratch/work") ]]; } ||
  fail "the space bound, a large export: $(tail -n3 "$scratch/bound.log")"
said "the space bound, a large export: refused before a byte of it was written"
git -C "$probe" update-ref HEAD "$head" && git -C "$probe" replace -d "$blob" >/dev/null
# proveAs WHO CMD...: from its copy, WHO's release (commands run through CMD)
# in a root of its own, into a folder of its files, which stay; the probes;
# that root changed, WHO's --rebuild of root's buildinfo (root's of WHO's is
# the changed-sum refusal of bytes.sh).
proveAs() {
  local who=$1 user=$scratch/$1 log=$scratch/$1.log copyright
  shift
  "$@" bash -c "cd '$user' && bash scripts/release '$user/release'" >"$log" 2>&1 ||
    fail "$who: the release failed: $(tail -n3 "$log")"
  sameFiles build/win32 "$user/release" "$who's release"
  [ -f "$user/release/notes.txt" ] || fail "$who's release removed files not its own"
  said "$who: a release in a root of its own: the same bytes"
  if [ "$(id -u)" = 0 ]; then
    reached=$(cd "$user" && othersReach "$(dirname "$(dirname "$("$@" bash scripts/debian-root path build-root)")")" 1 \
      "$@")
    [ -z "$reached" ] || fail "$who: uid 1 reached its roots: $(head -n3 <<<"$reached")"
    said "$who: uid 1 opened no device node and wrote into no folder of its roots, the root as made"
  fi
  probes "$who" fifo "$user/probed" "$user" "$@"
  probeFiles "$who" "$user/probe-files" "$@"
  copyright=$("$@" bash "$user/scripts/debian-root" path build-root)/usr/share/doc/make/copyright
  # shellcheck disable=SC2016 # the $0 of the shell started
  if [ "$(id -u)" = 0 ]; then echo >>"$copyright"; else mmdebstrap --unshare-helper sh -c 'echo >>"$0"' "$copyright"; fi
  "$@" bash -c "cd '$user' && umask 077 && TZ=Pacific/Chatham bash scripts/release --rebuild '$buildinfo' \
    '$user/rebuilt'" >"$log" 2>&1 || fail "$who: --rebuild of root's buildinfo failed: $(tail -n3 "$log")"
  grep -q "build-root: its files changed since it was made" "$log" || fail "$who: a changed build root was not noticed"
  "$@" bash "$user/scripts/debian-root" made rebuild-root >/dev/null || fail "$who: --rebuild made no root of its own"
  [ "$(tail -n1 "$log")" = "$same" ] || fail "$who: --rebuild did not say that the files are the same bytes: $(tail -n1 \
    "$log")"
  said "$who: --rebuild of root's buildinfo, the root changed: noticed, the same bytes"
  # The newcomer's path, the docs' commands: a release signed with a throwaway
  # certificate, rebuilt with its root; a folder that is a file, refused before
  # any work (with --sign, before the PIN); a rebuild beside a tampered zip.
  { "$@" bash -c "cd '$user' && mkdir pki && bash tests/release/signing_pki.sh pki && bash scripts/release --sign pki/signer.p12\
 --pass-file pki/password --ca pki/root.pem signed && bash scripts/release --rebuild signed/${releaseFile[buildinfo]}\
 --attach signed/eep2hex.exe.sig --ca pki/root.pem signed-rebuilt" >"$log" 2>&1 &&
    [ "$(tail -n1 "$log")" = "rebuild: the same bytes as the buildinfo names and as the files beside it: eep2hex.exe,\
 eep2hex.exe.sig, $zip, $zip.sha256" ]; } || fail "$who: the docs' signed release and its rebuild: $(tail -n3 "$log")"
  said "$who: the docs' signed release and its rebuild"
  for sign in "" "--sign pki/signer.p12"; do
    { ! "$@" bash -c "cd '$user' && bash scripts/release $sign README.md" >"$log" 2>&1 </dev/null &&
      grep -qF "README.md is a file, where the folder $user/README.md would be" "$log" &&
      ! grep -q -e "builds in the root" -e PIN "$log"; } || fail "$who: a folder that is a file, ${sign:-unsigned}: $(cat "$log")"
  done
  { ! "$@" bash -c "cd '$user' && cp -r release tampered && printf x | dd of=tampered/$zip bs=1 seek=99 conv=notrunc\
 status=none && bash scripts/release --rebuild tampered/${releaseFile[buildinfo]} retampered" >"$log" 2>&1 &&
    grep -qF "rebuild: your $user/tampered/$zip is not the file the buildinfo names" "$log"; } ||
    fail "$who: a rebuild beside a tampered download: $(tail -n2 "$log")"
  said "$who: a folder that is a file, and a tampered download, refused"
}
remade=$SECONDS who=nobody
[ "$(id -u)" = 0 ] || who=$(id -un)
copyOf "$scratch/$who"
earlier "$scratch/$who/release" "$scratch/$who/probed"
if [ "$(id -u)" != 0 ]; then
  proveAs "$who" env "EEP2HEX_ROOTS=$scratch/roots"
  asWhom="$who, this run's user, with roots of its own"
elif [ -f /etc/subuid ] && [ -f /etc/subgid ]; then
  echo "nobody:200000:65536" >"$scratch/subids"
  install -d -o 65534 -g 65534 "$scratch/home"
  chown -R 65534:65534 "$scratch/nobody" "$probe"
  # Without subordinate ids, the user's release stops before it makes or touches anything.
  before=$(listing "$scratch/nobody/release")
  said=$(setpriv --reuid 65534 --regid 65534 --clear-groups env -i HOME="$scratch/home" PATH="$PATH" \
    bash -c "cd '$scratch/nobody' && bash scripts/release release" 2>&1) && fail "a release ran without subordinate ids"
  [[ $said = *"nobody has no subordinate ids"* && ! -e $scratch/home/.cache &&
    "$(listing "$scratch/nobody/release")" = "$before" ]] || fail "without subordinate ids: $said"
  said "without subordinate ids, a release stopped before it made anything"
  # Only this namespace sees the subordinate ids; the host stays as it is.
  # shellcheck disable=SC2016 # the variables of the shell started
  asNobody=(unshare --mount --propagation private sh -c 'home=$1 && shift && mount --bind "$0" /etc/subuid &&
    mount --bind "$0" /etc/subgid && exec setpriv --reuid 65534 --regid 65534 --clear-groups env -i HOME="$home" \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin EEP2HEX_CALLER=eep2hex-caller-5e11 "$@"' "$scratch/subids")
  # With its home closed to others (mode 700, as adduser makes it), the release stops naming the roots folder.
  install -d -m 700 -o 65534 -g 65534 "$scratch/closed" && install -d -o 65534 -g 65534 "$scratch/closed/home"
  said=$("${asNobody[@]}" "$scratch/closed/home" bash -c "cd '$scratch/nobody' && bash scripts/release release" 2>&1) &&
    fail "a release ran with its roots out of its subordinate ids' reach"
  [[ $said = *"ids cannot reach $scratch/closed/home/.cache/eep2hex"* ]] || fail "with a home closed to others: $said"
  said "with a home closed to others, a release stopped naming the roots folder"
  proveAs nobody "${asNobody[@]}" "$scratch/home"
  asWhom="root, and uid 65534 with subordinate ids in a mount namespace of its own (refused without them)"
else
  fail "no /etc/subuid or /etc/subgid to give an ordinary user subordinate ids in a mount namespace"
fi
remade=$((SECONDS - remade))
echo "sandbox: for $asWhom: the probe released 4 ways, as ids of its own, found nothing, each release stopped naming\
 what it planted, all else as it was; no plain file of it published$full; each bound stopped the probe reaching it,\
 naming it, as what the host would not take and an export of a commit too large; a held folder left alone;\
 folders in other users' reach refused, by ACL or through a link too; past their locks, from / under the caller's own\
 state and with nothing written into a TMPDIR of another user's, the same bytes, as in a root of its own and from\
 --rebuild ($remade s); $((SECONDS - started)) s"
