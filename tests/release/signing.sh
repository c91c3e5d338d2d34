#!/usr/bin/env bash
# Proves signed releases against the unsigned one, with a throwaway PKI, a
# SoftHSM2 token, a local time-stamping server and Windows' own verdict under
# 64-bit Wine (docs/windows-proof.md).
# shellcheck source=tests/release/lib.sh
source "$(dirname "$0")/lib.sh"
proofStart windows --no-32bit
releaseProven
said "the release"
work=$scratch copy=$scratch/source unsigned=$source/build/win32/eep2hex.exe
copyOf "$copy"  # where the signed releases are rebuilt
startWine64
bash tests/release/signing_pki.sh "$work" >/dev/null
export SOFTHSM2_CONF=$work/softhsm2.conf
pin=$(cat "$work/pin") module=$(dpkg -L libsofthsm2 | grep -m1 '/libsofthsm2\.so$')
token="pkcs11:token=eep2hex-test;object=signer;type=private"
# The time-stamping server, and two that never answer, one of them ended.
tsaServer timestamp "$work/tsa.cnf"
tsaServer silent silent
tsaServer closed silent && kill "${servers[2]}" && { wait "${servers[2]}" 2>/dev/null || true; }
tsaSerial=$(openssl x509 -noout -serial -in "$work/tsa.pem" | cut -d= -f2)
# Windows' own verdict, WinVerifyTrust's answer for FILE under Wine.
x86_64-w64-mingw32-g++ -municode -O2 -Wall -Wextra -Werror -static -o "$work/trust_check.exe" \
  tests/release/trust_check.cpp -lwintrust
winTrust() {
  local file=$1 expected=$2 answer
  wineReady
  answer=$(cd "$(dirname "$file")" && { WINEPREFIX=$prefix "$scratch/wine64" "$work/trust_check.exe" "$(basename "$file")" \
    2>>"$work/wine.err" || true; } | tr -d '\r')
  [ "$answer" = "$expected" ] || fail "WinVerifyTrust on $file says '$answer', not $expected"
}
# signedRelease NAME ARG...: a release into $work/NAME under strace, which logs
# every command line (not for an ordinary user: strace drops the rights of the
# newuidmap its root check needs); without --pass-file, at a terminal, its PIN typed.
tracing=(strace -f -qq -e trace=execve -s 100000 -o) unlogged=""
[ "$(id -u)" = 0 ] || { tracing=(sh -c 'exec "$@"') unlogged=" (not logged for an ordinary user: strace drops newuidmap's rights)"
  skip "the signed releases' command lines, logged" "strace drops the rights of newuidmap, which an ordinary user's release needs"; }
signedRelease() {
  local name=$1 log=$work/$1.log
  shift
  local command=(env "SOFTHSM2_CONF=$SOFTHSM2_CONF" "${tracing[@]}" "$work/$name.commands" bash "$source/scripts/release"
    "$@" "$work/$name")
  if [[ " $* " = *" --pass-file "* ]]; then "${command[@]}" >"$log" 2>&1
  else atTerminal "$name" "$log" "$(printf '%q ' "${command[@]}")" "PIN or password of" "$pin"; fi ||
    fail "$name: release failed: $(tail -n3 "$log")"
  ! tmuxc capture-pane -p -t "$name" 2>/dev/null | grep -qF "$pin" || fail "$name: the PIN showed on the terminal as it was typed"
}
proveSigned() {
  local name=$1 secret=$2 out=$work/$1 verified unpacked=$work/$1.unpacked
  shift 2
  signedRelease "$name" --sign "$@" --timestamp "${url[timestamp]}" --ca "$work/root.pem"
  ! grep -qsF "$secret" "$work/$name.commands" "$work/$name.log" ||
    fail "$name: the password or PIN stood on a command line or in the output"
  grep -qF "eep2hex.exe.sig" "$work/$name.log" || fail "$name: the printed sums leave out eep2hex.exe.sig"
  verified=$(osslsigncode verify -CAfile "$work/root.pem" -TSA-CAfile "$work/root.pem" -in "$out/eep2hex.exe" 2>&1) ||
    fail "$name: the signed eep2hex.exe does not verify against the test root: $verified"
  for line in "Message digest algorithm  : SHA256" "Text description: VORLIX EEP creator" \
    "Subject: /CN=eep2hex test signer/O=eep2hex test" "Serial : $tsaSerial" \
    "Timestamp Server Signature verification: ok" "Signature verification: ok"; do
    grep -qF "$line" <<<"$verified" || fail "$name: osslsigncode verify does not say '$line'"
  done
  osslsigncode remove-signature -in "$out/eep2hex.exe" -out "$work/$name.removed" >/dev/null
  cmp -s "$work/$name.removed" "$unsigned" || fail "$name: without its signature, eep2hex.exe is not the unsigned one"
  osslsigncode extract-signature -pem -in "$out/eep2hex.exe" -out "$work/$name.sig" >/dev/null
  cmp -s "$work/$name.sig" "$out/eep2hex.exe.sig" || fail "$name: eep2hex.exe.sig is not the .exe's signature"
  (cd "$out" && sha256sum -c --quiet "$zip.sha256") || fail "$name: $zip does not match $zip.sha256"
  mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$out/$zip")
  cmp -s "$unpacked/eep2hex.exe" "$out/eep2hex.exe" || fail "$name: the zip does not hold the signed eep2hex.exe"
  winTrust "$out/eep2hex.exe" 0x00000000
  # Rebuilt with no key, from its buildinfo and detached signature alone.
  (cd "$copy" && umask 077 && TZ=Pacific/Chatham bash scripts/release --rebuild "$out/$stem.buildinfo" \
    --attach "$out/eep2hex.exe.sig" --ca "$work/root.pem" "$work/$name.rebuilt" >"$work/$name.rebuilt.log" 2>&1) ||
    fail "$name: the release with --rebuild failed: $(tail -n3 "$work/$name.rebuilt.log")"
  for file in "${releaseFile[@]}"; do cmp -s "$out/$file" "$work/$name.rebuilt/$file" || fail "$name: $file differs when rebuilt"; done
  said "$name: signed, verified, WinVerifyTrust 0, rebuilt elsewhere the same"
}
proveSigned pkcs12 "$(cat "$work/password")" "$work/signer.p12" --pass-file "$work/password"
proveSigned pkcs11 "$pin" "$token" --pkcs11-module "$module" --certs "$work/signer.chain.pem"
# No signature, and one byte of code changed after signing: flipped FROM TO
# OFFSET copies FROM to TO, its byte at OFFSET (64 bytes into the code) inverted.
flipped() { local byte; cp "$1" "$2" && byte=$(od -An -tu1 -j "$3" -N1 "$2") &&
  printf %b "\\0$(printf %o $((byte ^ 255)))" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none; }
winTrust "$unsigned" 0x800b0100
offset=$((0x$(i686-w64-mingw32-objdump -h "$unsigned" | awk '$2 == ".text" { print $6 }') + 64))
flipped "$work/pkcs11/eep2hex.exe" "$work/changed.exe" "$offset"
winTrust "$work/changed.exe" 0x80096010
said "WinVerifyTrust: unsigned, and a byte changed after signing, refused"
# Refusals, each in a folder that holds an earlier release, which must stay
# as it was. The signature of another .exe: the unsigned one, a byte changed.
flipped "$unsigned" "$work/other.exe" "$offset"
osslsigncode sign -pkcs12 "$work/signer.p12" -readpass "$work/password" -h sha256 -in "$work/other.exe" \
  -out "$work/other.signed.exe" >/dev/null
osslsigncode extract-signature -pem -in "$work/other.signed.exe" -out "$work/other.sig" >/dev/null
cp -r "$work/pkcs12" "$work/refused"
held=$(cd "$work/refused" && sha256sum -- *)
refused=0
refuses() {
  local message=$1 out=$work/refused
  shift
  ! setsid -w bash scripts/release "$@" "$out" </dev/null >"$work/refused.log" 2>&1 || fail "the release went on: $*"
  grep -qF "release: $message" "$work/refused.log" ||
    fail "the release stopped without '$message': $(tail -n2 "$work/refused.log")"
  [ "$(cd "$out" && sha256sum -- *)" = "$held" ] || fail "the release stopped ($message), yet changed the release in $out"
  refused=$((refused + 1))
  said "refusal $refused: $message"
}
tokenWith=(--sign "$token" --pkcs11-module "$module" --ca "$work/root.pem")
refuses "eep2hex.exe not signed: wrong PIN or password" \
  "${tokenWith[@]}" --certs "$work/signer.chain.pem" --pass-file "$work/wrong-pin"
refuses "eep2hex.exe not signed: the certificate is not the key's" \
  "${tokenWith[@]}" --certs "$work/other.chain.pem" --pass-file "$work/pin"
refuses "the signed eep2hex.exe does not verify: the certificate is not for code signing" \
  "${tokenWith[@]}" --certs "$work/server.chain.pem" --pass-file "$work/pin"
refuses "the signed eep2hex.exe does not verify: the certificate does not lead to a root in $work/stranger.pem" \
  --sign "$work/signer.p12" --pass-file "$work/password" --ca "$work/stranger.pem"
refuses "no --pass-file, and no terminal to ask for the PIN or password" \
  --sign "$work/signer.p12" --ca "$work/root.pem"
refuses "$work/other.sig not attached: the signature does not fit the rebuilt eep2hex.exe" \
  --attach "$work/other.sig" --ca "$work/root.pem"
EEP2HEX_TIMESTAMP_SECONDS=3 refuses "eep2hex.exe not signed: no time-stamping server answered: ${url[closed]} (no\
 connection) ${url[silent]} (no answer within 3 s)" --sign "$work/signer.p12" --pass-file "$work/password" \
  --timestamp "${url[closed]}" --timestamp "${url[silent]}" --ca "$work/root.pem"
EEP2HEX_TIMESTAMP_SECONDS=soon refuses "EEP2HEX_TIMESTAMP_SECONDS=soon: not a whole number of seconds" \
  --sign "$work/signer.p12" --pass-file "$work/password" --timestamp "${url[closed]}" --ca "$work/root.pem"
bash scripts/release --sign "$work/signer.p12" --pass-file "$work/password" --ca "$work/root.pem" \
  "$work/refused" 2>&1 >/dev/null | grep -qF "release: warning: no --timestamp" ||
  fail "a release signed without --timestamp gave no warning"
# In the same folder, an unsigned release after that signed one is unsigned.
bash scripts/release "$work/refused" >/dev/null
{ cmp -s "$work/refused/eep2hex.exe" "$unsigned" && [ ! -e "$work/refused/${releaseFile[sig]}" ]; } ||
  fail "an unsigned release after a signed one kept its signature"
echo "signing: PKCS#12 and token (PIN typed, no echo) signatures verify, timestamped, no secret on a command\
 line$unlogged; WinVerifyTrust: signed 0, unsigned TRUST_E_NOSIGNATURE, a changed byte TRUST_E_BAD_DIGEST; rebuilt\
 elsewhere: the same files; $refused refusals, each leaving the earlier release; $((SECONDS - started)) s"
