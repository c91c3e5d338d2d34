#!/usr/bin/env bash
# Proves the Windows eep2hex.exe against the Linux build in build/gcc (made
# where missing) under Wine, the 64-bit twin and the 32-bit .exe
# (docs/windows-proof.md). EEP2HEX_SEED=N reruns an earlier run's random
# inputs. Where the host has no 32-bit Wine, windows_i386.sh runs the 32-bit
# part in the i386 root's sandbox.
#
# Usage:
#   bash tests/release/windows.sh [--no-32bit]
#
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/release/wine.sh
source "$source/tests/release/wine.sh"
case "$*" in "" | --no-32bit) ;; *) usage ;; esac
proofStart windows "$@"
startWine64
[ -f build/gcc/CMakeCache.txt ] || cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/gcc -j "$(nproc)" >/dev/null
# The release, its timestamps from the commit, and the 64-bit twin.
releaseProven
said "the Linux build and the release"
cmake --fresh --no-warn-unused-cli -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win64 -j "$(nproc)" >/dev/null
said "the 64-bit twin built"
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
said "the Linux build's 2 console runs, to compare with"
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
    --cd /src --env HOME=/scratch --env PATH=/usr/sbin:/usr/bin:/sbin:/bin --env "EEP2HEX_SEED=$EEP2HEX_SEED" \
    --env "EEP2HEX_TALLY=${EEP2HEX_TALLY:+/scratch/i386.tally}" -- \
    bash tests/release/windows_i386.sh "/usr/lib/wine/wine in the i386 root $(bash scripts/debian-root path \
    i386-root)" || fail "win32: its proof under the i386 root's Wine failed"
  [ ! -f "$scratch/i386.tally" ] || tally "$(cat "$scratch/i386.tally")"
else
  skipped32 "$(tail -n1 "$scratch/i386-root.err")"
fi
echo "Windows step: $((SECONDS - started)) s"
