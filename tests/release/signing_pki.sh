#!/usr/bin/env bash
# A throwaway PKI for the signing proof (tests/release/signing.sh), made in
# DIR: the roots root and stranger (which issued nothing); the certificates,
# issued by root, of signer (code signing, also in signer.p12 under the
# password in "password" and in a SoftHSM2 token, label eep2hex-test, under
# the PIN in "pin"), tsa (time stamping, with its openssl ts config
# tsa.cnf), other (another key's) and server (the signer's key, for servers
# only); NAME.chain.pem is NAME's certificate and the root; "wrong-pin" is not
# the PIN. SoftHSM2 keeps the token in DIR, under DIR/softhsm2.conf.
#
#   bash tests/release/signing_pki.sh DIR
set -euo pipefail
dir=$1
umask 077  # keys, password and PIN: files only their maker can read
ca() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$dir/$1.key" -out "$dir/$1.pem" -days 30 \
    -subj "/CN=eep2hex test $1" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
# certificate NAME KEY USAGE: root's, for the key KEY (made if missing).
certificate() {
  local name=$1 key=$dir/$2.key usage=$3
  [ -f "$key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key" 2>/dev/null
  openssl req -new -key "$key" -subj "/CN=eep2hex test $name/O=eep2hex test" |
    openssl x509 -req -CA "$dir/root.pem" -CAkey "$dir/root.key" -set_serial "0x5$(openssl rand -hex 7)" \
      -days 30 -out "$dir/$name.pem" -extfile <(printf '%s\n' basicConstraints=critical,CA:FALSE \
      keyUsage=critical,digitalSignature "extendedKeyUsage=$usage" subjectKeyIdentifier=hash \
      authorityKeyIdentifier=keyid) 2>/dev/null
  cat "$dir/$name.pem" "$dir/root.pem" >"$dir/$name.chain.pem"
}
ca root
ca stranger
certificate signer signer codeSigning
certificate tsa tsa critical,timeStamping
certificate other other codeSigning
certificate server signer serverAuth

echo "password$(openssl rand -hex 8)" >"$dir/password"
openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" -certfile "$dir/root.pem" \
  -passout "file:$dir/password" -out "$dir/signer.p12"

export SOFTHSM2_CONF=$dir/softhsm2.conf
mkdir "$dir/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir/tokens" >"$SOFTHSM2_CONF"
pin=PIN$(openssl rand -hex 6) && echo "$pin" >"$dir/pin" && echo "${pin}0" >"$dir/wrong-pin"
softhsm2-util --init-token --free --label eep2hex-test --pin "$pin" --so-pin "1$pin" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$dir/signer.key" -out "$dir/signer.p8"
softhsm2-util --import "$dir/signer.p8" --token eep2hex-test --label signer --id 01 --pin "$pin" >/dev/null

printf '%s\n' "[ tsa ]" "default_tsa = section" "[ section ]" "serial = $dir/tsa.serial" \
  "crypto_device = builtin" "signer_cert = $dir/tsa.pem" "signer_key = $dir/tsa.key" "signer_digest = sha256" \
  "certs = $dir/root.pem" "default_policy = 1.2.3.4.1" \
  "digests = sha256, sha384, sha512" "accuracy = secs:1" "ess_cert_id_alg = sha256" >"$dir/tsa.cnf"
echo "signing_pki: in $dir: signer.p12 (its password in $dir/password), root.pem (give it with --ca), a SoftHSM2\
 token eep2hex-test (its PIN in $dir/pin, SOFTHSM2_CONF=$dir/softhsm2.conf)"
