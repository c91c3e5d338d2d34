#!/usr/bin/env bash
# Proves that the release is the same bytes whoever builds the commit,
# wherever and whenever, and that --rebuild tells, from a buildinfo taken as
# hostile input, whether a release is those bytes (docs/windows-proof.md).
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
proofStart windows --no-32bit
madeAt() { bash scripts/debian-root made build-root 2>/dev/null || echo none; }
# The release, its timestamps from the commit. Then a second one, on tmpfs,
# with another compiler first on PATH and as CXX, flags that change the code
# and another locale: it must reuse the root, and nothing of the host reach the bytes.
before=$(madeAt) took=$SECONDS made="already made (reused)"
anew=yes releaseProven
[ "$(madeAt)" = "$before" ] || made="made in $((SECONDS - took)) s with the release" before=$(madeAt)
said "the release, build root $made"
read -r _ _ packages _ < <(bash scripts/debian-root describe build-root)
rootSize="$(awk '$2 { print $2 " MB, " }' <<<"$before")$(tr , '\n' <<<"$packages" | wc -l) packages"
shm=$(mktemp -d /dev/shm/eep2hex-release.XXXX)
cleanup() { rm -rf "$shm"; for at in "$scratch"/roots "$scratch"/snapshot-roots-*; do
  EEP2HEX_ROOTS=$at bash scripts/debian-root remove rebuild-root >/dev/null 2>&1 || true; done; }
mkdir "$scratch/bin" && ln -s /usr/bin/i686-w64-mingw32-g++-posix "$scratch/bin/i686-w64-mingw32-g++"
PATH=$scratch/bin:$PATH CXX=$scratch/bin/i686-w64-mingw32-g++ CXXFLAGS=-fno-inline TMPDIR=$shm \
  LDFLAGS=-Wl,--no-insert-timestamp LC_ALL=C.UTF-8 bash scripts/release "$shm" >"$scratch/second.log" 2>&1 ||
  fail "the second release failed: $(tail -n3 "$scratch/second.log")"
[ "$(madeAt)" = "$before" ] || fail "the second release did not reuse the build root"
sameFiles build/win32 "$shm" "a second release, with another compiler first on PATH, CXXFLAGS and LDFLAGS, on tmpfs"
said "a second release, the host's compiler, flags, locale and folder changed: the same bytes"
# The buildinfo, as its reader takes it: the commit, its time, the root's
# every package, when it was made and its mirrors' state, the files' sums.
readBuildinfo "$buildinfo" "the release's buildinfo"
[[ ${claim[commit]} = $(git rev-parse HEAD) && ${claim[sde]} = $(git log -1 --format=%ct) && ${claim[packages]} = "$packages"
  && $(printf '%s\n' "made ${claim[made]}" "${claim[mirrors]}") = $(bash scripts/debian-root describe build-root | tail -n +2) ]] ||
  fail "the buildinfo does not name the commit, its time and the build root's packages, making and mirrors"
for part in exe zip sums; do [ "${claim[$part]}" = "$(sumOf "build/win32/${releaseFile[$part]}")" ] ||
  fail "the buildinfo's sum of the $part is wrong"; done
said "the buildinfo names the commit, the root and the files' sums"
echo "door 7f3a9" >"$scratch/door"
# Rebuilds run from the copy, with its own scripts, of commits it holds but
# has not checked out, whose host-side scripts, if run, leave marks in ran.
# Its git config has line ends turned to CRLF on export, and a filter.
copy=$scratch/source ran=$scratch/ran
copyOf "$copy"
install -d -m 1777 "$ran"
read -r hostileScripts hostileAttributes < <(bash tests/release/hostile_commit.sh "$copy" "$ran")
git -C "$copy" config core.autocrlf true && git -C "$copy" config filter.probe.smudge "touch '$ran/filter'; cat"
# rebuilt [kept] MESSAGE BUILDINFO: the copy's --rebuild into $scratch/rebuilt
# ends on the line MESSAGE (kept, or exit status 0), or is refused saying it,
# with no file left; with no raw control character printed and no mark.
rebuilt() {
  local status=0 kept=""
  [ "$1" != kept ] || { kept=yes; shift; }
  rm -rf "$scratch/rebuilt"
  [ -z "$kept" ] || { mkdir "$scratch/rebuilt" && ln -s "$scratch/door" "$report"; }  # a trap
  (cd "$copy" && bash scripts/release --rebuild "$2" "${@:3}" "$scratch/rebuilt") >"$scratch/rebuild.log" 2>&1 || status=$?
  [ "$(cat "$scratch/door")" = "door 7f3a9" ] || fail "--rebuild wrote through a link in its folder"
  if [[ $status = 0 || -n $kept ]]; then [[ $(tail -n1 "$scratch/rebuild.log") = "$1" ]]
  else [[ $status = 1 && ! -e $scratch/rebuilt ]] && grep -qF "$1" "$scratch/rebuild.log"
  fi || fail "--rebuild did not end with '$1' ($status): $(tail -n2 "$scratch/rebuild.log" | cat -v)"
  ! grep -q '[[:cntrl:]]' "$scratch/rebuild.log" || fail "--rebuild printed a control character: $1"
  [ -z "$(ls -A "$ran")" ] || fail "--rebuild ran host-side scripts of the commit: $(ls "$ran")"
}
# Buildinfos made of root's by a sed script, each refused before any build,
# naming what is wrong (control characters made visible), but the last, of a
# commit whose host-side scripts are all hostile, which gives the same bytes.
report=$scratch/rebuilt/eep2hex.exe.diffoscope.txt
oldInfo="/^Build-Root-Made:/d; /^Build-Mirrors:/,/^Installed/{/^Build-Mirrors:/d; /^ /d}"  # as buildinfos were before
rows=("s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/"
  "is of commit 0123456789abcdef0123456789abcdef01234567, which is not in $copy"
  "s/^Commit: .*/Commit: $hostileAttributes/" "commit $hostileAttributes holds .gitattributes, which would make its"
  "s/^ .* eep2hex.exe$/ $zeros 1 eep2hex.exe p\/..\/..\/../" "line 7:  $zeros 1 eep2hex.exe p/../../.."
  "s/^ .* eep2hex.exe$/ $zeros 1 ..\/eep2hex.exe/" "line 7:  $zeros 1 ../eep2hex.exe"
  "s/^Commit: .*/Commit: \x1b]0;pwned\x07\x1b[2J/" "line 4: Commit: ^[]0;pwned^G^[[2J"
  "s/^Build-Suite: .*/Build-Suite: --help/" "line 12: Build-Suite: --help"
  "s/^Version: .*/Version: ..\/..\/x/" "line 3: Version: ../../x"
  "/^Release-Step:/d" "was made before releases recorded their release step"
  "s/^ make (= .*)/ make (= 0.0-0+eep2hex)/" "release: not on the mirrors: make (= 0.0-0+eep2hex)"
  "s/^ make (= .*),$/ make (= ),/" ":  make (= ),"
  "s/^Commit: .*/Commit: $hostileScripts/; $oldInfo" "$same")
for ((row = 0; row < ${#rows[@]}; row += 2)); do
  sed "${rows[row]}" "$buildinfo" >"$scratch/rebuilt.buildinfo"
  # Roots of their own, but for the last, which reuses the build root.
  EEP2HEX_ROOTS=$([ $((row + 2)) = ${#rows[@]} ] || echo "$scratch/roots") rebuilt "${rows[row + 1]}" \
    "$scratch/rebuilt.buildinfo"
done
said "--rebuild: $((${#rows[@]} / 2 - 1)) hostile buildinfos refused before any build, and the same bytes where the\
 commit's host-side scripts are hostile"
[ ! -e "$scratch/roots/private/rebuild-root.part" ] || fail "--rebuild left a half-made root"
# --snapshot, from the root's packages kept (cached beside the roots) as a copy
# of Debian's snapshot archive, in a root made anew: the same bytes; with make
# taken out of the copy's index, a refusal naming it; nothing to go by in a
# buildinfo of before.
# The packages are kept once beside the roots for every run; another run at once waits while they are kept, and this
# one takes a copy of the archive's indexes, which a later keep writes anew.
rootsFolder=$(dirname "$(dirname "$(bash scripts/debian-root path build-root)")") && kept=$scratch/kept
flock "$(lockFolder)/bytes-proof-kept" bash scripts/debian-root keep build-root "$rootsFolder/kept" >/dev/null
mkdir "$kept" && flock "$(lockFolder)/bytes-proof-kept" cp -a "$rootsFolder/kept/archive" "$kept/"
mkdir "$scratch/missing" && cp -a "$kept/archive" "$scratch/missing"
(cd "$scratch/missing/archive/debian/${claim[made]}" && sed -i '/^Package: make$/,/^$/d' dists/"${claim[suite]}"/main/binary-*/Packages &&
  apt-ftparchive -o "APT::FTPArchive::Release::Suite=${claim[suite]}" release "dists/${claim[suite]}" >../Release &&
  mv ../Release "dists/${claim[suite]}")
snapRows=("" "$same" "$kept" "" "release: not on the mirrors given: make (= $(tr , '\n' <<<"$packages" | sed -n 's/^make=//p'))"
  "$scratch/missing" "$oldInfo" "made before buildinfos recorded the mirrors of their root" "$kept")
for ((row = 0; row < ${#snapRows[@]}; row += 3)); do
  sed "${snapRows[row]}" "$buildinfo" >"$scratch/rebuilt.buildinfo"
  EEP2HEX_SNAPSHOT="[trusted=yes] copy://${snapRows[row + 2]}" EEP2HEX_ROOTS=$scratch/snapshot-roots-$row \
    rebuilt "${snapRows[row + 1]}" "$scratch/rebuilt.buildinfo" --snapshot
  said "--snapshot, row $((row / 3 + 1)) of $((${#snapRows[@]} / 3)): ended as it should"
done
# A changed sum is named, and diffoscope, in its sandbox, reports on the
# file beside the buildinfo; a symlink there is not followed.
for beside in changed linked; do
  mkdir "$scratch/$beside" && sed "s/^ [0-9a-f]\{64\} \([0-9]* eep2hex.exe\)$/ $zeros \1/" "$buildinfo" \
    >"$scratch/$beside/${releaseFile[buildinfo]}"
  if [ $beside = changed ]; then cp build/win32/eep2hex.exe "$scratch/$beside/"
  else ln -s "$scratch/door" "$scratch/$beside/eep2hex.exe"; fi
  rebuilt kept "rebuild: not the same bytes as the buildinfo names: eep2hex.exe" "$scratch/$beside/${releaseFile[buildinfo]}"
  if [ $beside = changed ]; then [[ -f $report && ! -L $report ]] || fail "--rebuild made no diffoscope report"
  else ! grep -rqF "door 7f3a9" "$scratch/rebuilt" "$scratch/rebuild.log" || fail "a symlink beside the buildinfo was followed"
  fi
  said "--rebuild beside a $beside eep2hex.exe: not the same bytes"
done
# reprotest builds the release twice from the copy, varying in the second
# build all it can here; both use the caller's roots, whatever HOME is.
variations=+all,-user_group
left="user_group (needs users made on this machine; root's and an ordinary user's builds are compared in tests/release/sandbox.sh)"
[[ -c /dev/fuse && -r /dev/fuse && -w /dev/fuse ]] || { variations+=,-fileordering
  left+=", fileordering (no /dev/fuse open to $(id -un))" && skip "reprotest's fileordering" "no /dev/fuse open to $(id -un)"; }
variations+=,-domain_host left+=", domain_host (its user namespace maps the caller alone: no ids for root's sandbox,\
 no subordinate ids for a user's)"
(cd "$copy" && reprotest --verbosity 1 --variations="$variations" \
  -c "EEP2HEX_ROOTS='$rootsFolder' bash scripts/release out" . "$(printf 'out/%s ' eep2hex.exe "$zip" "$zip.sha256" \
  "${releaseFile[buildinfo]}")") >"$scratch/reprotest.log" 2>&1 ||
  fail "reprotest found a difference: $(grep -v '^\s*$' "$scratch/reprotest.log" | tail -n 20)"
grep -q "^Reproduction successful" "$scratch/reprotest.log" || fail "reprotest did not say 'Reproduction successful'"
varied=$(grep -o 'vary [a-z_]*' "$scratch/reprotest.log" | sort -u | sed 's/^vary //' | paste -sd ' ')

echo "release's bytes: build root $made, $rootSize; reused by a second release with the host's compiler, flags, locale\
 and folder changed: the same bytes; the buildinfo right; $((${#rows[@]} / 2 - 1)) hostile buildinfos and commits refused\
 before any build; the same bytes from --rebuild, a commit's hostile host-side scripts unrun, and from --snapshot; a\
 changed sum named, no link followed; reprotest varying $varied: no difference (left out: $left); $((SECONDS - started)) s"
