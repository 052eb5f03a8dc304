#!/usr/bin/env bash
# The publisher tool on Windows programs (runs on the build host): a copy
# signed with the publisher's key gives the two upload files with the version
# of its version resource, in the folder its machine type reads; every other
# copy is refused and nothing is written.
#
#   publish_exe_test.sh <publish-update.sh> <signed-copies folder> \
#                       <a program the build signed> <the build's certificate> \
#                       <the build's machine: x64 or x86> \
#                       <the other machine's sample the build signed>
set -euo pipefail
publish=$1 copies=$2 built=$3 built_certificate=$4 machine=$5 other=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The signed copies are of the build's own machine type: x64 programs are
# published in x64/, x86 programs at the top.
case "$machine" in
  x64) folder=x64 ;;
  x86) folder= ;;
  *) fail "unknown machine type $machine" ;;
esac
published() {  # <copy> <version>
  bash "$publish" --certificate "$copies/publisher.crt" "$copies/$1" "$work/out-$1" >/dev/null ||
    fail "$1 was refused"
  local out="$work/out-$1"
  if [ -n "$folder" ]; then
    [ "$(ls -A "$out")" = "$folder" ] || fail "$1: not in $folder/: $(ls -A "$out")"
    out=$out/$folder
  fi
  [ "$(cat "$out/DOZizizoz_v2.version")" = "$2" ] || fail "$1: version text"
  cmp -s "$copies/$1" "$out/DOZizizoz_v2.ex_" || fail "$1: published program differs"
  [ "$(ls -A "$out" | wc -l)" -eq 2 ] || fail "$1: stray files: $(ls -A "$out")"
}
published newer.exe 1.0.2.0
published older.exe 1.0.1.0
# Copies signed after a change of key, whose chain proves the signer succeeds
# the named certificate's key (A handed over to B, B to C).
published chain-ab.exe 1.0.2.0
published chain-abc.exe 1.0.2.0
bash "$publish" --certificate "$copies/successor1.crt" "$copies/chain-abc.exe" "$work/out-b-c" \
  >"$work/b-c.log" || fail "chain-abc.exe was refused for B's installs"
grep -q '^   -> ' "$work/b-c.log" || fail "the chain was not shown: $(cat "$work/b-c.log")"

# One folder serves both Windows programs: the x86 one at its top, the x64
# one in x64/.
if [ "$machine" = x64 ]; then
  x86=$other x86_certificate=$built_certificate
  x64=$copies/newer.exe x64_certificate=$copies/publisher.crt
else
  x86=$copies/newer.exe x86_certificate=$copies/publisher.crt
  x64=$other x64_certificate=$built_certificate
fi
bash "$publish" --certificate "$x86_certificate" "$x86" "$work/both" >/dev/null ||
  fail "the x86 program was refused"
bash "$publish" --certificate "$x64_certificate" "$x64" "$work/both" >/dev/null ||
  fail "the x64 program was refused beside the x86 one"
cmp -s "$x86" "$work/both/DOZizizoz_v2.ex_" || fail "the x86 program is not at the top"
cmp -s "$x64" "$work/both/x64/DOZizizoz_v2.ex_" || fail "the x64 program is not in x64/"
[ -s "$work/both/x64/DOZizizoz_v2.version" ] || fail "x64 version text"
[ -s "$work/both/DOZizizoz_v2.version" ] || fail "x86 version text"
[ "$(cat "$work/both/$([ "$machine" = x64 ] && echo x64/)DOZizizoz_v2.version")" = 1.0.2.0 ] ||
  fail "$machine version text"

refused() {  # <what> <copy> [options]
  local what=$1 copy=$2
  shift 2
  if bash "$publish" "$@" "$copy" "$work/refused-$what" 2>"$work/$what.err"; then
    fail "$what was published"
  fi
  [ ! -e "$work/refused-$what" ] || fail "$what: files were written"
  echo "refused $what: $(cat "$work/$what.err")"
}
for copy in unsigned other code-changed digest-rewritten signature-altered; do
  refused "$copy" "$copies/$copy.exe" --certificate "$copies/publisher.crt"
done
for copy in nochain-b link-outsider-old link-outsider-new chain-from-b chain-short chain-gap \
  chain-reordered changed-old-key changed-new-signature; do
  refused "$copy" "$copies/$copy.exe" --certificate "$copies/publisher.crt"
done
refused old-key-for-successor "$copies/newer.exe" --certificate "$copies/successor1.crt"
refused no-certificate "$copies/newer.exe"
refused other-certificate "$copies/newer.exe" --certificate "$copies/other.crt"

# A signer whose chain verifies, but whose key is not the named certificate's:
# the publisher named the authority that issued the signer's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Test authority" \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Test signer" \
  -keyout "$work/signer.key" -out "$work/signer.csr" 2>/dev/null
printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial -days 30 -extfile "$work/ext" -out "$work/signer.crt" 2>/dev/null
cat "$work/signer.crt" "$work/ca.crt" >"$work/chain.crt"
osslsigncode sign -certs "$work/chain.crt" -key "$work/signer.key" -h sha256 \
  -in "$copies/unsigned.exe" -out "$work/issued.exe" >/dev/null
# Copies signed with the signer's key take it, whoever issued the certificate
# and whether the machine trusts that authority; so does the tool.
bash "$publish" --certificate "$work/signer.crt" "$work/issued.exe" "$work/out-issued" \
  >/dev/null || fail "a copy signed with the named certificate's key was refused for its issuer"
cmp -s "$work/issued.exe" "$work/out-issued/${folder:+$folder/}DOZizizoz_v2.ex_" ||
  fail "issued.exe: not in ${folder:-the top}/"
refused issuing-authority "$work/issued.exe" --certificate "$work/ca.crt"

refused no-version-resource "$built" --certificate "$built_certificate"
printf 'MZ not a program' >"$work/junk.exe"
refused junk "$work/junk.exe" --certificate "$copies/publisher.crt"
# A signed program for a machine no build reads updates for (its COFF
# Machine made ARM64, then signed again).
python3 - "$copies/unsigned.exe" "$work/arm64.unsigned" <<'EOF2'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<H", data, pe + 4, 0xAA64)
open(sys.argv[2], "wb").write(data)
EOF2
osslsigncode sign -certs "$copies/publisher.crt" -key "$copies/publisher.key" -h sha256 \
  -in "$work/arm64.unsigned" -out "$work/arm64.exe" >/dev/null
refused arm64 "$work/arm64.exe" --certificate "$copies/publisher.crt"
echo "publish test for Windows programs passed"
