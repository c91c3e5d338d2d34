# shellcheck shell=bash disable=SC2034 # what it sets is the proofs'
# The proofs' shared set-up, sourced first by each proof here and by
# scripts/check, never run; it sources nothing of scripts/. It sets strict
# mode, LC_ALL=C, source (the checkout), program (the name failures are said
# under, the script's unless set before) and the release's names for the
# checkout's version; it defines fail, usage, sumOf, readBuildinfo (through
# the release tooling's own reader) and where the tooling keeps its roots and
# locks; then proofStart, which gives a proof scratch, its folder, and
# releaseProven, the release it proves; and what a proof says as it goes and
# counts for scripts/check (said, skip, tally; a proof's first line says it
# started).
set -euo pipefail
export LC_ALL=C
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${program:-$(basename "$0")} started=$SECONDS
# said WHAT...: that a row or group of rows of the proof ended, or a step of
# it, with the seconds since the proof started: no proof is silent for long.
said() { echo "${program%.sh}: $* ($((SECONDS - started)) s)"; }
# tally LINE: what a proof counts for scripts/check, which names a file in
# EEP2HEX_TALLY and counts each proof as one: "passed N", N rows passed
# beyond the proof itself, or "skipped WHAT: WHY"; nothing where it is unset.
tally() { [ -z "${EEP2HEX_TALLY:-}" ] || echo "$*" >>"$EEP2HEX_TALLY"; }
# skip WHAT WHY: a part of the proof that did not run, and why: said, and
# counted as skipped.
skip() { said "skipped $1: $2"; tally "skipped ${program%.sh}: $1: $2"; }
# fail MESSAGE [HINT]: what stopped, and what to do about it, on stderr; exit
# status 1.
fail() {
  echo "$program: $1" >&2
  [ -z "${2:-}" ] || echo "  what to do: $2" >&2
  exit 1
}
# usage: the script's usage and examples (its comment lines from "Usage:" to
# the first bare "#"), on stderr, exit status 2; --help among the script's
# arguments: its usage and examples, on standard output.
usageLines() { sed -n '/^# Usage:/,/^#$/{/^#$/d; s/^# \{0,1\}//p}' "$0"; }
usage() { usageLines >&2; exit 2; }
[[ " $* " != *" --help "* ]] || { usageLines; exit 0; }
# A proof, a script of tests/release/, says first that it started.
[ "$(cd "$(dirname "$0")" && pwd)" != "$source/tests/release" ] || said started
# The release's names for the checkout's version, src/version.h's
# EEP2HEX_VERSION: version, stem (eep2hex-VERSION-Windows), zip (STEM.zip) and
# releaseFile, its files by part: the .exe, its detached signature (a signed
# release's), the zip, the zip's sum and the buildinfo, which sums the others.
version=$(sed -n 's/^#define EEP2HEX_VERSION "\(.*\)"$/\1/p' "$source/src/version.h")
[[ $version =~ ^[A-Za-z0-9][A-Za-z0-9.+~_-]*$ ]] || fail "no version, or not a plain name: $(cat -v <<<"$version")" \
  "src/version.h defines EEP2HEX_VERSION as letters, digits and . + ~ _ -"
stem=eep2hex-$version-Windows zip=eep2hex-$version-Windows.zip
declare -A releaseFile=([exe]=eep2hex.exe [sig]=eep2hex.exe.sig [zip]=$zip [sums]=$zip.sha256 [buildinfo]=$stem.buildinfo)
# sumOf FILE: "SHA256 SIZE" of FILE, as the buildinfo lists it; a failure
# where FILE cannot be read.
sumOf() { local sum size; sum=$(sha256sum <"$1") && size=$(stat -c %s "$1") && echo "${sum%% *} $size"; }
# readBuildinfo FILE SHOWN: claim, the fields of the buildinfo FILE as the
# release tooling's own reader reads them (tests/release/buildinfo_fields.py):
# version, commit, step, sde, suite, arch, origin, packages
# ("PACKAGE=VERSION,..."), made and mirrors (when its root was made, and
# "SUITE URL STAMP" lines), and exe, sig, zip, sums ("SHA256 SIZE" of each
# file, or empty); where the reader refuses FILE (named SHOWN), its stop, said
# under program's name.
declare -A claim=()
readBuildinfo() {
  local fields
  fields=$(program=$program /usr/bin/python3 -I -B "$source/tests/release/buildinfo_fields.py" "$1" "$2") || exit
  eval "claim=($fields)"
}
# The namespace under which rebuilders sign their statements (ssh-keygen -Y).
attestNamespace=eep2hex-rebuild-v1
# rootsOf: the caller's roots folder, where the release tooling keeps its
# roots and its locks: EEP2HEX_ROOTS, else root's /var/cache/eep2hex or a
# user's cache. lockFolder: its locks, the folder made (no one else may open
# it) where it is not yet; folderLock DIR: the lock a release into DIR holds,
# named by DIR's device and inode.
rootsOf() {
  realpath -m "${EEP2HEX_ROOTS:-$(if [ "$(id -u)" = 0 ]; then echo /var/cache; else echo "${XDG_CACHE_HOME:-$HOME/.cache}"
    fi)/eep2hex}"
}
lockFolder() { set -- "$(rootsOf)/locks" && { [ -d "$1" ] || install -d -m 700 "$1"; } && echo "$1"; }
folderLock() { echo "$(lockFolder)/folder-$(stat -c %d-%i -- "$1")"; }
export WINEDEBUG=-all
zeros=0000000000000000000000000000000000000000000000000000000000000000
# proofStart DEPS...: in the checkout, with scripts/deps DEPS installed,
# scratch made (open to the proof's ordinary user) and removed at exit with
# the servers, consoles and Wine it started, after the proof's cleanup, where
# it defines one.
proofStart() {
  cd "$source" || exit
  bash scripts/deps "$@"
  scratch=$(mktemp -d) servers=()
  chmod 755 "$scratch" && tmuxSocket=$scratch/tmux buildinfo=$scratch/root.buildinfo
  trap '! declare -F cleanup >/dev/null || cleanup; kill "${servers[@]}" 2>/dev/null || true
    tmuxc kill-server 2>/dev/null || true; [ ! -e "$scratch/wine64-prefix" ] || WINEPREFIX=$scratch/wine64-prefix \
    "$scratch/wine64-server" -k 2>/dev/null || true; rm -rf --one-file-system "$scratch"' EXIT
}
# releaseProven: HEAD's unsigned release in build/win32, its timestamps from
# the commit, made where anew is set or build/win32's buildinfo names another
# commit or time; buildinfo, a copy of its buildinfo in scratch, and same,
# what a rebuild of it with no release file beside it ends with.
releaseProven() {
  { [[ -z ${anew:-} && ! -e build/win32/${releaseFile[sig]} ]] && cp "build/win32/${releaseFile[buildinfo]}" "$buildinfo" &&
    (readBuildinfo "$buildinfo" "" && [ "${claim[commit]} ${claim[sde]}" = "$(git log -1 --format='%H %ct')" ]); } 2>/dev/null ||
    (unset SOURCE_DATE_EPOCH && bash scripts/release build/win32) >"$scratch/release.log" 2>&1 ||
    fail "the release failed: $(tail -n3 "$scratch/release.log")"
  cp "build/win32/${releaseFile[buildinfo]}" "$buildinfo"
  same="rebuild: the same bytes as the buildinfo names: eep2hex.exe, $zip, $zip.sha256; no release file stands beside\
 it: check a download with: echo '$(sha256sum <"build/win32/$zip" | cut -d' ' -f1)  $zip' | sha256sum -c"
}
# sameFiles A B WHAT: every release file of folder B is that of folder A, the
# buildinfos but for when their roots were made (Build-Root-Made, and the mirrors' stamps, which
# change with each update of a suite).
sameFiles() { for part in exe zip sums buildinfo; do cmp -s <(sed "$whenMade" "$1/${releaseFile[$part]}") \
  <(sed "$whenMade" "$2/${releaseFile[$part]}") || fail "$3: $part differs"; done; }
whenMade='/^Build-Root-Made:/d; /^Build-Mirrors:/,/^Installed/{/^ /d}'
# copyOf DIR: a copy of the checkout's files, with its history, in DIR.
copyOf() {
  mkdir "$1" && (cd "$source" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -x -C "$1" --touch
  cp -a "$source/.git" "$1/"
}
# shellFiles: the checkout's shell files, wherever they live, told by their first line.
shellFiles() {
  local file first
  while read -r file; do first="" && { IFS= read -r first <"$source/$file" || true; } 2>/dev/null
    [[ $first = "#!/usr/bin/env bash" || $first = "# shellcheck shell=bash"* ]] && echo "$file"
  done < <(git -C "$source" ls-files --cached --others --exclude-standard | sort)
}
# logged LOG WHAT CMD...: CMD, its output in LOG and not on the terminal,
# but for a line of it every 30 s or so, under WHAT, as a sign of life; CMD's
# exit status.
logged() {
  local log=$1 what=$2
  shift 2
  "$@" 2>&1 | tee "$log" | { local line last=$SECONDS; while IFS= read -r line; do
    ((SECONDS - last < 30)) || { echo "$what: ${line:0:150}"; last=$SECONDS; }; done; }
}
# failingPart LOG: of ctest's LOG (with --output-on-failure), what a failure
# shows: each test that did not pass, with its output, and the summary.
failingPart() {
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { shown = /\*\*\*/ && !/\*\*\*(Skipped|Not Run \(Disabled\))/ }
    /^ +Start +[0-9]+: / { shown = 0 } /^[0-9]+% tests passed/ { shown = 1 } shown' "$1" | head -n 300
}
# junitTally FILE: the tests of ctest's JUnit FILE: "PASSED FAILED SKIPPED",
# then "failed NAME" for each that failed and "skipped NAME: WHY" for each
# not run, WHY GoogleTest's message where it gave one, else ctest's.
junitTally() {
  awk 'function attr(name) { return match($0, " " name "=\"[^\"]*\"") ? substr($0, RSTART + length(name) + 3,
      RLENGTH - length(name) - 4) : "" }
    function plain(text) { gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
      gsub(/&apos;/, "'"'"'", text); gsub(/&amp;/, "\\&", text); return text }
    /<testcase / { name = plain(attr("name")); sub(/  # .*/, "", name); status = attr("status"); why = ""; reason = 0
      notRun = status != "run" && status != "fail"; passed += status == "run"
      if (status == "fail") { failed++; said[++lines] = "failed " name } }
    notRun && /<skipped message=/ { why = plain(attr("message")) }
    notRun && reason { why = plain($0); reason = 0 }
    notRun && /: Skipped$/ { reason = 1 }
    notRun && /<\/testcase>/ { skipped++; said[++lines] = "skipped " name ": " (why == "" ? status : why); notRun = 0 }
    END { print passed + 0, failed + 0, skipped + 0; for (line = 1; line <= lines; line++) print said[line] }' "$1"
}
# within SECONDS CMD...: whether CMD succeeds, tried each tenth of a second
# until SECONDS have passed.
within() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done; }
# tsaServer NAME CONFIG: a time-stamping server on 127.0.0.1, its URL in
# url[NAME]; with CONFIG "silent", one that never answers.
declare -A url=()
tsaServer() {
  python3 "$source/tests/release/timestamp_server.py" "$2" "$scratch/$1.port" 2>>"$scratch/tsa.log" &
  servers+=($!)
  within 10 test -s "$scratch/$1.port" || fail "the time-stamping server did not start: $(cat "$scratch/tsa.log")"
  url[$1]=http://127.0.0.1:$(cat "$scratch/$1.port")
}
# One tmux server serves every console: one that just ended would take the
# next session with it.
tmuxc() { tmux -S "$tmuxSocket" "$@"; }
onScreen() { tmuxc capture-pane -p -S - -t "$1" | grep -qF "$2"; }
# atTerminal NAME LOG COMMAND PROMPT TEXT: COMMAND in a tmux console, its
# output in LOG, TEXT typed at its PROMPT; COMMAND's exit status.
atTerminal() {
  rm -f "$2.status"
  tmuxc new-session -d -s "$1" -x 150 -y 20 "$3 >'$2' 2>&1; echo \$? >'$2.status'; sleep 60"
  within 60 onScreen "$1" "$4" || fail "$1: no '$4' on the terminal: $(cat "$2")"
  tmuxc send-keys -t "$1" -l "$5" \; send-keys -t "$1" Enter
  within 60 test -s "$2.status" || fail "$1: it did not end: $(tail -n3 "$2")"
  return "$(cat "$2.status")"
}
# unrandomized NAME CMD...: $scratch/NAME runs CMD with address randomization
# off, as every Wine process here: a randomized heap right after Wine's
# fixed-address loader now and then covers memory Wine reserves.
unrandomized() { printf '#!/bin/sh\nexec setarch %q -R%s "$@"\n' "$(uname -m)" "$(printf ' %q' "${@:2}")" >"$scratch/$1" &&
  chmod +x "$scratch/$1"; }
# startWine NAME LOADER SERVER: LOADER and SERVER as $scratch/NAME and
# NAME-server; one wineserver for every run in prefix ($scratch/NAME-prefix),
# started first (one a run started would keep that run's limits and pipes),
# and the prefix made meanwhile, which wineReady waits for.
startWine() {
  prefix=$scratch/$1-prefix && unrandomized "$1" "$2" && unrandomized "$1-server" "$3" && mkdir -p "$prefix"
  WINEPREFIX=$prefix "$scratch/$1-server" -p
  WINEPREFIX=$prefix timeout 300 "$scratch/$1" wineboot -i >/dev/null 2>&1 ||
    fail "no Wine prefix: wineboot under $2 failed or took over 300 s" &
  booting=$!
}
wineReady() { [ -z "${booting:-}" ] || wait "$booting" || exit 1; booting=""; }
# startWine64: the 64-bit loader itself (Debian's wine command would pick one
# on its own), wine64, started as wine64; what Wine writes beside its prefix
# goes into scratch too.
startWine64() {
  wine64=$(dpkg -L wine64 | grep -x '/usr/lib/.*/wine64' | sed -n 1p)
  [ -x "$wine64" ] || fail "package wine64 has no 64-bit Wine loader"
  mkdir "$scratch/tmp" && export TMPDIR=$scratch/tmp XDG_CONFIG_HOME=$scratch XDG_DATA_HOME=$scratch
  startWine wine64 "$wine64" wineserver
}
