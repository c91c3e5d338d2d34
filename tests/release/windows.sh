#!/usr/bin/env bash
# Proves the Windows eep2hex.exe against the Linux build in build/gcc (made
# where missing) under Wine, the 64-bit twin and the 32-bit .exe
# (docs/windows-proof.md). EEP2HEX_SEED=N reruns an earlier run's random
# inputs; --in-i386-root runs the 32-bit part in the i386 root's sandbox.
#
# Usage:
#   bash tests/release/windows.sh [--no-32bit]
#
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
case "$*" in "" | --no-32bit | "--in-i386-root "*) ;; *) usage ;; esac
# trialRun LOADER PREFIX EXE: why EXE, run with no input, does not end with
# its message in time; nothing where it does. runs32 LOADER PREFIX: whether
# the 32-bit .exe runs (else its runs are skipped), and then the signed one must.
trialRun() {
  local loader=$1 prefix=$2 exe=$3 trial status=0 said
  wineReady
  trial=$(mktemp -d "$scratch/trial.XXXX")
  (cd "$trial" && WINEPREFIX=$prefix timeout 60 "$loader" "$exe" </dev/null >"$trial.out" 2>"$trial.err") || status=$?
  grep -q "Input ended before all four values" "$trial.out" && return
  said=$(if [ "$status" = 124 ]; then echo "still running after 60 s"; else head -n1 "$trial.err"; fi)
  echo "a trial run under 32-bit Wine failed (exit status $status${said:+: $said})"
}
runs32() {
  local why
  why=$(trialRun "$1" "$2" "$exe32")
  if [ -n "$why" ]; then skipped32 "$why"; return 1; fi
  why=$(trialRun "$1" "$2" "$scratch/signed.exe")
  [ -z "$why" ] || fail "win32: the signed .exe fails where the unsigned one runs: $why"
}
signedToo="; the signed .exe passed the trial run too"
skipped32() {
  echo "win32 ($exe32): built, packed and checked without running it; its Wine tests (rows,\
 dialogues, random run) and its 2 console runs were skipped: $1"
}
# consoleRun DIR COMMAND [PROMPT LINE]...: COMMAND in a tmux console in DIR,
# LINE typed at each PROMPT; it must still wait a second after its last
# message, and one key end it (DIR.screen, DIR.status).
trimmed() { sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
consoleRun() {
  local dir=$1 command=$2 session=${1##*/}
  shift 2
  tmuxc new-session -d -s "$session" -x 100 -y 50 -c "$dir" "$command; echo \$? >'$dir.status'; sleep 60"
  while [ $# -gt 0 ]; do
    within 10 onScreen "$session" "$1" ||
      fail "console run in $dir: no '$1' on the screen:$(tmuxc capture-pane -p -S - -t "$session")"
    sleep 0.3  # as an operator, who starts typing once the prompt is there
    tmuxc send-keys -t "$session" -l "$2" \; send-keys -t "$session" Enter
    shift 2
  done
  within 10 onScreen "$session" "Now Hit a Key to Exit." || fail "console run in $dir: no final message"
  sleep 1
  [ ! -e "$dir.status" ] || fail "console run in $dir ended before its key: status $(cat "$dir.status")"
  tmuxc capture-pane -p -S - -t "$session" | trimmed >"$dir.screen"
  tmuxc send-keys -t "$session" q
  within 10 test -s "$dir.status" || true
}
ready="hit Enter when ready"
typedTurns=("C4]),  $ready" "[3B, 7D, 91, C4]"
  "(8 bytes, hex), $ready" "01 23 45 67 89 AB CD EF"
  "key (32 bytes, hex), $ready" "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
  "number (32 bytes, hex), $ready" "c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7")
# The operator's two paths, in dirs named NAME-presets and NAME-typed.
consolePaths() {
  local name=$1 command=$2
  mkdir "$scratch/$name-presets" "$scratch/$name-typed" && cp examples/presets.ini "$scratch/$name-presets/"
  consoleRun "$scratch/$name-presets" "$command"
  consoleRun "$scratch/$name-typed" "$command" "${typedTurns[@]}"
}
# prove NAME EXE WINE PREFIX SHOWN [NOTE]: the whole proof on EXE under the
# command WINE, its wineserver running; the summary names the loader SHOWN.
# Wine's error lines go to the tests, which show them on failure.
prove() {
  local name=$1 exe=$2 wine=$3 prefix=$4 shown=$5 log=$scratch/$1.ctest
  wineReady
  echo "== $name: $exe under $shown"
  WINEPREFIX=$prefix EEP2HEX_WINDOWS_EXE=$exe EEP2HEX_WINE=$wine WINEDEBUG=-all,err+all \
    ctest --test-dir "${tests:-build/gcc}" -R '^Wine/' --no-tests=error --output-on-failure -j "$(nproc)" | tee "$log" ||
    fail "$name: the runs under Wine differ from Linux"
  consolePaths "$name" "env WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' '$exe'"
  for path in presets typed; do
    local linux=$scratch/linux-$path windows=$scratch/$name-$path
    diff "$windows.screen" "$linux.screen" || fail "$name, $path console: the screen differs from Linux"
    [[ $(cat "$windows.status") = 0 && $(cat "$linux.status") = 0 ]] ||
      fail "$name, $path console: one key did not end the run with status 0"
    cmp "$windows/vx.eep" "$linux/vx.eep" || fail "$name, $path console: vx.eep differs"
    cmp "$windows/vx.eep.hex" <(sed 's/$/\r/' "$linux/vx.eep.hex") || fail "$name, $path console: vx.eep.hex differs"
  done
  local total skipped
  total=$(grep -oP 'tests failed out of \K[0-9]+' "$log")
  skipped=$(grep -c '(Skipped)' "$log" || true)
  echo "$name ($exe under $shown): $((total - skipped)) of $total Wine tests passed, $skipped skipped by name;\
 2 console runs (presets, typed) as on Linux${6:-}"
}
# In the i386 root's sandbox: the checkout at /src, the release at /release,
# the host's scratch folder at /scratch (written only in files of its own); the
# Linux tests compared with, and their fsync fault library, built for i386.
if [ "${1:-}" = --in-i386-root ]; then
  scratch=/scratch exe32=/release/eep2hex.exe tmuxSocket=/scratch/tmux-i386 tests=/scratch/build-i386
  startWine i386 /usr/lib/wine/wine /usr/lib/wine/wineserver32
  runs32 "$scratch/i386" "$prefix" || exit 0
  { cmake -S /src -B "$tests" -DCMAKE_BUILD_TYPE=Debug && cmake --build "$tests" -j "$(nproc)"; } >"$scratch/build-i386.log" \
    2>&1 || fail "the i386 test build failed: $(tail -n 5 "$scratch/build-i386.log")"
  EEP2HEX_WINE_FSYNC_FAULT_LIB=$tests/tests/libfsync_fault.so prove win32 "$exe32" "$scratch/i386" "$prefix" "$2" \
    "$signedToo"
  exit 0
fi
proofStart windows "$@"
startWine64
[ -f build/gcc/CMakeCache.txt ] || cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/gcc -j "$(nproc)" >/dev/null
# The release, its timestamps from the commit, and the 64-bit twin.
releaseProven
cmake --fresh --no-warn-unused-cli -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win64 -j "$(nproc)" >/dev/null
exe32=$source/build/win32/eep2hex.exe exe64=$source/build/win64/eep2hex.exe
# PE32, console subsystem, no DLL beyond those every Windows has, stripped.
headers=$(i686-w64-mingw32-objdump -p "$exe32")
grep -q 'Magic.*010b' <<<"$headers" || fail "eep2hex.exe is not PE32"
grep -q 'Subsystem.*Windows CUI' <<<"$headers" || fail "eep2hex.exe is no console program"
extra=$(grep 'DLL Name' <<<"$headers" | grep -viE 'KERNEL32\.dll|msvcrt\.dll' || true)
[ -z "$extra" ] || fail "eep2hex.exe needs more DLLs: $extra"
debug=$(i686-w64-mingw32-objdump -h "$exe32" | grep -o '\.debug[a-z_]*' | paste -sd ' ' || true)
[ -z "$debug" ] || fail "eep2hex.exe has debug sections: $debug"
grep -q 'no symbols' <(i686-w64-mingw32-objdump -t "$exe32") || fail "eep2hex.exe has a symbol table"
# Version resource: each name directly followed by its value (UTF-16 strings).
resource=$(strings -el "$exe32")
for entry in "ProductName=VORLIX EEP creator" "FileVersion=$version" "ProductVersion=$version" \
  "FileDescription=VORLIX EEP creator: EEPROM image and Intel HEX file for VORLIX devices"; do
  value=$(grep -A1 -x "${entry%%=*}" <<<"$resource" | sed -n 2p)
  [ "$value" = "${entry#*=}" ] || fail "version resource: ${entry%%=*} is '$value'"
done
# The zip: its checksum, the files operators use in name order, CRLF text.
(cd build/win32 && sha256sum -c --quiet "$zip.sha256") || fail "$zip does not match $zip.sha256"
unpacked=$scratch/unpacked && mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$source/build/win32/$zip")
files=$(cmake -E tar tf "build/win32/$zip" | paste -sd ' ')
[ "$files" = "eep2hex.exe operator-guide.txt presets.ini" ] || fail "the zip holds: $files"
for text in operator-guide.txt presets.ini; do
  ! grep -q -v $'\r$' "$unpacked/$text" || fail "$text has a line without CRLF"
  [ -z "$(tail -c1 "$unpacked/$text")" ] || fail "$text does not end in CRLF"
done
echo "eep2hex.exe: PE32 console program, static, stripped, version $version; zip: checksum, its 3 files, CRLF"
wine32=$(dpkg -L wine32:i386 2>/dev/null | grep -x '/usr/lib/.*/wine' | sed -n 1p || true)
# A signed copy of the 32-bit .exe, which must run wherever the unsigned one does.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/key" -out "$scratch/cert" -subj /CN=signer 2>/dev/null
osslsigncode sign -certs "$scratch/cert" -key "$scratch/key" -h sha256 -in "$exe32" -out "$scratch/signed.exe" >/dev/null
consolePaths linux "'$source/build/gcc/eep2hex'"
EEP2HEX_SEED=${EEP2HEX_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
export EEP2HEX_SEED
echo "random differential seed: $EEP2HEX_SEED (rerun: EEP2HEX_SEED=$EEP2HEX_SEED bash tests/release/windows.sh)"
EEP2HEX_WINE_FSYNC_FAULT_LIB=$source/build/gcc/tests/libfsync_fault.so \
  prove win64 "$exe64" "$scratch/wine64" "$prefix" "$wine64"
# The 32-bit .exe under the host's 32-bit Wine, else under the i386 root's.
if [ "$*" = --no-32bit ]; then
  skipped32 "turned off by --no-32bit"
elif [ -n "$wine32" ]; then
  unrandomized wine32 "$wine32"
  ! runs32 "$scratch/wine32" "$prefix" || prove win32 "$exe32" "$scratch/wine32" "$prefix" "$wine32" "$signedToo"
elif bash scripts/debian-root make i386-root i386 wine32,g++,cmake,make,libgtest-dev,tmux,binutils,srecord \
  2>"$scratch/i386-root.err"; then
  bash scripts/debian-root run i386-root --ro "$source:/src" --ro build/win32:/release --rw "$scratch:/scratch" \
    --cd /src --env HOME=/scratch --env PATH=/usr/sbin:/usr/bin:/sbin:/bin --env "EEP2HEX_SEED=$EEP2HEX_SEED" -- \
    bash tests/release/windows.sh --in-i386-root "/usr/lib/wine/wine in the i386 root $(bash scripts/debian-root path \
    i386-root)" || fail "win32: its proof under the i386 root's Wine failed"
else
  skipped32 "$(tail -n1 "$scratch/i386-root.err")"
fi
echo "Windows step: $((SECONDS - started)) s"
