#!/usr/bin/env bash
# Proves that each link to a section (FILE.md#anchor) and each mention of one
# (FILE, "Section" or FILE's "Section") in README.md, docs/ and the shell
# files names a heading of that file; and that each verb of the release says
# its usage on --help, and names an argument it does not take.
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
cd "$source"
# docPath NAME FROM: the file NAME, seen from FROM.
docPath() { local name=${1%.md}.md dir; for dir in "$(dirname "$2")" . docs; do [ ! -f "$dir/$name" ] ||
  { echo "$dir/$name"; return; }; done; echo "$name"; }
headings() { sed -n 's/^#\+ //p' "$1" 2>/dev/null; }
links=0
mapfile -t files < <(shellFiles)
for file in README.md docs/*.md "${files[@]}"; do
  while IFS='#' read -r target anchor; do
    target=$(docPath "${target:-${file##*/}}" "$file") links=$((links + 1))
    headings "$target" | tr 'A-Z ' 'a-z-' | tr -cd 'a-z0-9\n-' | grep -qx "$anchor" || fail "$file: no #$anchor in $target"
  done < <(grep -oE '\]\([^)#]*#[a-z0-9-]+\)' "$file" | sed 's/^](//; s/)$//')
  while IFS=$'\t' read -r target heading; do
    target=$(docPath "$target" "$file") links=$((links + 1))
    headings "$target" | grep -qxF "$heading" || fail "$file: no section \"$heading\" in $target"
  done < <(grep -oE '(README|[a-z/-]+\.md)('"'"'s|,) \\?"[^"\\]+\\?"' "$file" | sed -E 's/^([^,'"'"']*)('"'"'s|,) \\?"(.*[^\\])\\?"$/\1\t\3/')
done
# Each verb's --help is its usage and examples, on standard output; an argument it does not take is named.
for verb in "" --sign --rebuild --verify; do
  [[ $(bash scripts/release $verb --help) = Usage:*"bash scripts/release${verb:+ $verb}"*Example* ]] || fail "release $verb --help"
  set -- $verb ${verb:+x} --frob
  [[ $(bash scripts/release "$@" 2>&1 >/dev/null) = "release: --frob: not an argument it takes"$'\n'Usage:* ]] ||
    fail "release $*: $(bash scripts/release "$@" 2>&1 | head -n1)"
done
echo "cross-references: $links, each to a section that exists; each verb's --help and a wrong argument said"
