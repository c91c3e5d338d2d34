#!/usr/bin/env bash
# The 32-bit part of tests/release/windows.sh where the host has no 32-bit
# Wine: run by it in the i386 root's sandbox, with the checkout at /src, the
# release at /release and the host's scratch folder at /scratch (written only
# in files of its own). The Linux tests compared with, and their fsync fault
# library, are built here for i386; LOADER names the Wine loader in the summary.
#
# Usage:
#   bash tests/release/windows_i386.sh LOADER
#
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=tests/release/wine.sh
source "$source/tests/release/wine.sh"
[ $# = 1 ] || usage
scratch=/scratch exe32=/release/eep2hex.exe tmuxSocket=/scratch/tmux-i386 tests=/scratch/build-i386
startWine i386 /usr/lib/wine/wine /usr/lib/wine/wineserver32
runs32 "$scratch/i386" "$prefix" || exit 0
{ cmake -S /src -B "$tests" -DCMAKE_BUILD_TYPE=Debug && cmake --build "$tests" -j "$(nproc)"; } >"$scratch/build-i386.log" \
  2>&1 || fail "the i386 test build failed: $(tail -n 5 "$scratch/build-i386.log")"
EEP2HEX_WINE_FSYNC_FAULT_LIB=$tests/tests/libfsync_fault.so prove win32 "$exe32" "$scratch/i386" "$prefix" "$1" "$signedToo"
