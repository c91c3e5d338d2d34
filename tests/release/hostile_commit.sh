#!/usr/bin/env bash
# Hostile commits for the release's proof, made on REPO's HEAD as the
# branches hostile-scripts and hostile-attributes, neither checked out; prints
# their ids. In hostile-scripts every script that would run outside the
# sandbox (all of scripts/ but libexec/) first leaves its name in MARKS. On
# top of it, hostile-attributes adds a .gitattributes that has git substitute
# into README.md and pass every file through the filter "probe".
#
#   bash tests/release/hostile_commit.sh REPO MARKS
set -euo pipefail
cd "$1"
marks=$2
export GIT_INDEX_FILE=.git/hostile.index GIT_AUTHOR_NAME=probe GIT_AUTHOR_EMAIL=probe@invalid \
  GIT_COMMITTER_NAME=probe GIT_COMMITTER_EMAIL=probe@invalid
trap 'rm -f "$GIT_INDEX_FILE"' EXIT
git read-tree HEAD
# changed MODE FILE: FILE's new contents, from standard input, in the index.
changed() { git update-index --add --cacheinfo "$1,$(git hash-object -w --stdin),$2"; }
while read -r mode blob _ file; do
  git cat-file blob "$blob" | sed "1a touch '$marks/${file//\//-}' 2>/dev/null || true" | changed "$mode" "$file"
done < <(git ls-files -s scripts ':!scripts/libexec')
scripts=$(git commit-tree "$(git write-tree)" -p HEAD -m "Hostile host-side scripts")
printf '* filter=probe\nREADME.md export-subst\n' | changed 100644 .gitattributes
{ git cat-file blob HEAD:README.md; echo "\$Format:%H %d\$"; } | changed 100644 README.md
attributes=$(git commit-tree "$(git write-tree)" -p "$scripts" -m "Hostile attributes")
git update-ref refs/heads/hostile-scripts "$scripts"
git update-ref refs/heads/hostile-attributes "$attributes"
echo "$scripts $attributes"
