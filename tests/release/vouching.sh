#!/usr/bin/env bash
# Proves that rebuilders vouch with signed statements and that --verify
# accepts a release only where enough trusted keys agree, one vote a key
# (docs/windows-proof.md).
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
proofStart windows --no-32bit
releaseProven
said "the release"
# Rebuilders' keys: alice, bob and carol trusted, mallory unknown. Alice (this
# run's user) rebuilds the release and attests it; bob signs the same statement.
keys=$scratch/keys statements=$scratch/statements && mkdir "$keys" "$statements"
# Alice's key is trusted under a second name too, and a CA, which certified dave's key for three names, and grace's.
for name in alice bob carol mallory dave grace ca; do ssh-keygen -q -t ed25519 -N "" -C "$name@eep2hex" -f "$keys/$name"; done
ssh-keygen -q -s "$keys/ca" -I dave -n dave@eep2hex,erin@eep2hex,frank@eep2hex "$keys/dave.pub"
ssh-keygen -q -s "$keys/ca" -I grace -n grace@eep2hex "$keys/grace.pub" && authority=$(ssh-keygen -l -f "$keys/ca.pub" | cut -d' ' -f2)
for name in alice@eep2hex,alias bob carol; do echo "$name@eep2hex namespaces=\"$attestNamespace\" $(cut -d' ' -f1,2 \
  "$keys/${name%%@*}.pub")"; done >"$keys/allowed"
echo "*@eep2hex cert-authority,namespaces=\"$attestNamespace\" $(cut -d' ' -f1,2 "$keys/ca.pub")" >>"$keys/allowed"
sed 's/^carol@eep2hex /&valid-before="20000101",/' "$keys/allowed" >"$keys/expired"
sed 's/^carol@eep2hex namespaces="[^"]*"/carol@eep2hex namespaces="other"/' "$keys/allowed" >"$keys/namespaces"
bash scripts/release --rebuild "$buildinfo" --attest "$keys/alice" "$scratch/alice" >"$scratch/rebuild.log" 2>&1 ||
  fail "--rebuild with --attest failed: $(tail -n3 "$scratch/rebuild.log")"
said "alice's --rebuild with --attest"
# --attest's key is refused before any work where it is none, a fifo, a link, larger than any key, no key, a key cut
# short (its private half beside it), or a lone .pub (no agent here).
mkfifo "$scratch/fifo" && cp "$keys/mallory.pub" "$scratch/lone.pub" && echo "no key" >"$scratch/text"
printf 'ssh-ed25519 %s cut@eep2hex\n' "$(printf '\0\0\0\013ssh-ed25519' | base64)" >"$scratch/cut.pub" && : >"$scratch/cut"
ln -s "$keys/alice" "$scratch/link" && truncate -s 65537 "$scratch/large"
keyRows=(none "no such file" fifo "not a regular file you can read" link "a link, not the file itself"
  large "larger than 64 KiB" text "not an SSH key" cut.pub "not an SSH key"
  lone.pub "a public key whose private half is neither beside it nor in ssh-agent")
for ((row = 0; row < ${#keyRows[@]}; row += 2)); do
  status=0 && SSH_AUTH_SOCK="" bash scripts/release --rebuild "$buildinfo" --attest "$scratch/${keyRows[row]}" \
    "$scratch/attested" >"$scratch/attest.log" 2>&1 </dev/null || status=$?
  { [[ $status = 2 && ! -e $scratch/attested ]] && grep -qF "attest $scratch/${keyRows[row]}: ${keyRows[row + 1]}" \
    "$scratch/attest.log" && ! grep -q "builds in the root" "$scratch/attest.log"; } ||
    fail "--attest ${keyRows[row]}: $(cat "$scratch/attest.log")"
done
said "bad --attest keys refused before any work"
for file in attest attest.sig; do cp "$scratch/alice/$stem.alice@eep2hex.$file" "$statements/alice.$file"; done
# vouch KEY NAME SED [NAMESPACE] [DIR]: alice's statement changed by SED, as
# NAME.attest in DIR ($statements), signed with KEY under NAMESPACE (the project's).
vouch() {
  sed "$3" "$statements/alice.attest" >"${5:-$statements}/$2.attest"
  ssh-keygen -q -Y sign -f "$keys/$1" -n "${4:-$attestNamespace}" "${5:-$statements}/$2.attest" 2>/dev/null
}
vouch bob bob "s/alice@/bob@/"
vouch alice tampered "s/^Date: .*/Date: 2000-01-01T00:00:00Z/" && cp "$statements/alice.attest.sig" "$statements/tampered.attest.sig"
vouch carol moved "s/alice@/carol@/" && cp "$statements/bob.attest.sig" "$statements/moved.attest.sig"
vouch carol namespace "s/alice@/carol@/" "other-namespace"
vouch mallory unknown "s/alice@/mallory@/"
vouch alice impostor "s/alice@/carol@/"
vouch alice twice "s/^Date: .*/Date: 2000-01-01T00:00:00Z/"
vouch alice other "s/^Commit: .*/Commit: 0123456789abcdef0123456789abcdef01234567/; s/^Buildinfo: [0-9a-f]*/Buildinfo: $zeros/"
vouch alice malformed "s/^Verdict: .*/Verdict: probably/"
for dir in carol dissent keys; do cp -r "$statements" "$statements-$dir"; done
vouch carol carol "s/alice@/carol@/" "" "$statements-carol"
vouch carol .carol "s/alice@/carol@/; s/^Verdict: .*/Verdict: differs/; s/^[0-9a-f]\{64\} \(.* eep2hex.exe\)$/$zeros \1/" "" \
  "$statements-dissent"
vouch alice second-name "s/alice@/alias@/" "" "$statements-keys"
for name in dave erin frank; do vouch dave-cert.pub "cert-$name" "s/alice@/$name@/" "" "$statements-keys"; done
vouch grace-cert.pub cert-grace "s/alice@/grace@/" "" "$statements-keys"
echo "notes" >"$statements-keys/notes.txt"
mkdir "$scratch/changed-release" && cp build/win32/* "$scratch/changed-release/" && echo >>"$scratch/changed-release/$zip"
# verifies EXIT FOLDER DIR TRUST MIN REVOKED LINE...: --verify ends with EXIT,
# each LINE among what it says.
verifies() {
  local status=0 line
  bash scripts/release --verify "$2" --attestations "$3" --trust "$4" ${5:+--min "$5"} ${6:+--revoked "$6"} \
    >"$scratch/verify.log" 2>&1 || status=$?
  for line in "${@:7}"; do grep -qF -e "$line" "$scratch/verify.log" || fail "--verify did not say '$line':\
 $(cat -v "$scratch/verify.log")"; done
  [ $status = "$1" ] || fail "--verify ended with $status, not $1: $(tail -n1 "$scratch/verify.log")"
}
exeSum=$(sumOf build/win32/eep2hex.exe) judged="eep2hex $version at commit $(git rev-parse HEAD)"
verifies 0 build/win32 "$statements" "$keys/allowed" 2 "" "accepted: $judged: 2 of 3 trusted keys agree (1 made no\
 statement); 2 needed" \
  "alice.attest: AGREE, alice@eep2hex" "bob.attest: AGREE, bob@eep2hex" "tampered.attest: IGNORED, bad signature" \
  "moved.attest: IGNORED, bad signature" "namespace.attest: IGNORED, wrong namespace" \
  "impostor.attest: IGNORED, bad signature: made by alice@eep2hex or alias@eep2hex, not by carol@eep2hex" \
  "unknown.attest: IGNORED, unknown key" "twice.attest: IGNORED, a second statement of the key counted as alice@eep2hex" \
  "other.attest: IGNORED, another release: the commit 0123456789abcdef0123456789abcdef01234567, not $(git rev-parse HEAD);\
 the buildinfo's sum $zeros, not $(sha256sum <"$buildinfo" | cut -d' ' -f1)" "malformed.attest: IGNORED, malformed"
verifies 1 build/win32 "$statements" "$keys/allowed" 3 "" "rejected: $judged: 2 of 3 trusted keys agree (1 made no\
 statement); 3 needed"
verifies 0 build/win32 "$statements-carol" "$keys/allowed" 2 "$keys/carol.pub" \
  "carol.attest: IGNORED, revoked: carol@eep2hex's key is in $keys/carol.pub"
verifies 0 build/win32 "$statements-carol" "$keys/expired" 2 "" "carol.attest: IGNORED, outside its validity dates"
verifies 0 build/win32 "$statements-carol" "$keys/namespaces" 2 "" \
  "carol.attest: IGNORED, its line in $keys/namespaces does not allow namespace $attestNamespace"
verifies 0 build/win32 "$statements-carol" "$keys/allowed" 3 "" "accepted: $judged: 3 of 3 trusted keys agree; 3 needed"
verifies 1 build/win32 "$statements-dissent" "$keys/allowed" 2 "" ".carol.attest: DISAGREE, carol@eep2hex: eep2hex.exe\
 rebuilt $zeros ${exeSum#* }, released $exeSum" "rejected: $judged: carol@eep2hex rebuilt other bytes"
# One key, one vote: alice's under a second name, and the three names of dave's certificate; two keys through the CA.
verifies 1 build/win32 "$statements-keys" "$keys/allowed" 5 "" "rejected: $judged: 4 of 5 trusted keys agree (1 made no\
 statement), 2 of them certified by the authority $authority; 5 needed" \
  "second-name.attest: IGNORED, a second statement of the key counted as alice@eep2hex" "cert-dave.attest: AGREE" \
  "cert-erin.attest: IGNORED, a second statement of the key counted as dave@eep2hex" "notes.txt: IGNORED, not a statement"
# A key that says both is a dissent, whichever of its statements comes first by name.
for order in "same differs" "differs same"; do
  read -r first second <<<"$order" && cp -r "$statements" "$statements-$first"
  vouch carol "a-$first" "s/alice@/carol@/; s/^Verdict: .*/Verdict: $first/" "" "$statements-$first"
  vouch carol "b-$second" "s/alice@/carol@/; s/^Verdict: .*/Verdict: $second/" "" "$statements-$first"
  verifies 1 build/win32 "$statements-$first" "$keys/allowed" 2 "" "b-$second.attest: IGNORED, a second statement of the\
 key counted as carol@eep2hex, which says otherwise: that key dissents" "rejected: $judged: carol@eep2hex rebuilt other bytes"
done
verifies 2 build/win32 "$statements" "$keys/alice.pub" 2 "" "holds no line of the allowed_signers form"
verifies 2 build/win32 "$statements" "$keys/allowed" "" "" "--min is missing"
verifies 1 "$scratch/changed-release" "$statements" "$keys/allowed" 2 "" "rejected: $judged: $zip in" \
  "so no statement is counted"
! grep -q AGREE "$scratch/verify.log" || fail "--verify counted statements of a changed release"
echo "vouching: bad --attest keys refused; one vote a key: accepted with --min 2, rejected with 3, a dissent, a key\
 that says both or a changed file; keys through one authority counted; each forged or stray statement ignored by its reason; $((SECONDS - started)) s"
