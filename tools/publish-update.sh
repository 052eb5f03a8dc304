#!/usr/bin/env bash
# Turns a built, signed program into the two files a portal operator uploads
# to the content-delivery server. <out-dir> stands for "<host>/live/": each
# build's files go where that build looks for them, so one out-dir (and one
# server) serves every build:
#
#   <out-dir>/            the 32-bit Windows program and the Linux program
#   <out-dir>/x64/        the x64 Windows program
#
#   DOZizizoz_v2.version  the version text, read from the program's own
#                         version record ("ProductVersion")
#   DOZizizoz_v2.ex_      the signed program, byte for byte
#
#   tools/publish-update.sh [--public-key FILE] [--sign-tool PATH] <program> <out-dir>
#   tools/publish-update.sh --certificate FILE <program.exe> <out-dir>
#
# Refuses (exit 1, nothing written) a program without a valid signature, one
# signed by another key than --public-key (or a successor of it that the
# program's chain of keys proves), and one without a four-part version in its
# record. The signing tool is dz-sign from the same build
# (<build>/tools/dz-sign) unless --sign-tool names another.
#
# A Windows program (Authenticode, checked with osslsigncode and openssl) needs
# --certificate, the publisher's code-signing certificate (PEM): its signature
# must verify up to that certificate and its signer must hold that
# certificate's public key or a successor of it that the program's chain of
# keys proves (installed copies accept nothing else). Its version comes from
# its version resource, read with pefile (tools/authenticode_tool.py).
set -euo pipefail

usage() {
  echo "usage: $0 [--public-key FILE] [--sign-tool PATH] <built-program> <out-dir>" >&2
  echo "       $0 --certificate FILE <built-program.exe> <out-dir>" >&2
  exit 2
}
refuse() {
  echo "publish-update: refused: $*" >&2
  exit 1
}

public_key=
sign_tool=
certificate=
while [ $# -gt 0 ]; do
  case "$1" in
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
    --certificate) [ $# -ge 2 ] || usage; certificate=$2; shift 2 ;;
    --sign-tool) [ $# -ge 2 ] || usage; sign_tool=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
program=$1
out=$2
[ -f "$program" ] || refuse "$program is not a file"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tool_dir=$(cd "$(dirname "$0")" && pwd)
chain_lines=

# Work on one snapshot of the input, so what is checked is what is published.
cp "$program" "$work/program"

if [ "$(head -c 2 "$work/program")" = MZ ]; then
  # A Windows program: Authenticode.
  [ -n "$certificate" ] || refuse "$program is a Windows program: name its publisher with --certificate"
  command -v osslsigncode >/dev/null || refuse "osslsigncode is not installed"
  publisher_key=$(openssl x509 -in "$certificate" -noout -pubkey 2>/dev/null) ||
    refuse "$certificate is not a certificate"
  # Trusted: the system's roots (a certificate from an authority) and the
  # publisher's certificate itself (a self-signed one).
  cat /etc/ssl/certs/ca-certificates.crt "$certificate" >"$work/trusted.pem" 2>/dev/null ||
    cat "$certificate" >"$work/trusted.pem"
  anchored=yes
  osslsigncode verify -in "$work/program" -CAfile "$work/trusted.pem" >"$work/verify.log" 2>&1 ||
    anchored=no
  # The signer is the certificate whose serial number osslsigncode reports for
  # the primary signature; its public key must be the publisher's.
  osslsigncode extract-signature -pem -in "$work/program" -out "$work/signature.pem" \
    >/dev/null 2>&1 || refuse "$program: its signature cannot be read"
  openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/certificates.pem" 2>/dev/null ||
    refuse "$program: its signature cannot be read"
  serial=$(sed -n 's/^[[:space:]]*Serial : \([0-9A-Fa-f]*\).*/\1/p' "$work/verify.log" | head -n1)
  python3 - "$work/certificates.pem" "$serial" "$work/signer.pem" <<'EOF'
import re, subprocess, sys

def openssl(pem, *args):
    return subprocess.run(["openssl", "x509", "-noout", *args], input=pem, text=True,
                          capture_output=True).stdout.strip()

wanted = sys.argv[2].lstrip("0").upper()
text = open(sys.argv[1]).read()
for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S):
    if wanted and openssl(pem, "-serial").split("=")[-1].lstrip("0").upper() == wanted:
        open(sys.argv[3], "w").write(pem + "\n")
        break
EOF
  [ -s "$work/signer.pem" ] ||
    refuse "$program: no valid Authenticode signature up to $certificate or a system root"
  # The signer must hold the certificate's key, or a key the chain the
  # program carries proves to be its successor: what installed copies accept.
  python3 "$tool_dir/authenticode_tool.py" check "$work/program" "$work/signer.pem" \
    "$certificate" >"$work/chain.log" 2>&1 ||
    refuse "$program: $(sed "s#$work/program#signature#" "$work/chain.log" | tail -n1)"
  signed_by="Authenticode, the key of $certificate"
  signer_key=$(openssl x509 -in "$work/signer.pem" -noout -pubkey 2>/dev/null) || signer_key=
  if [ "$signer_key" != "$publisher_key" ]; then
    signed_by="Authenticode, a successor of the key of $certificate"
    # A successor's own certificate may be self-signed too: the chain of keys
    # vouches for its key, so it is an anchor of its own.
    if [ "$anchored" = no ]; then
      cat "$work/trusted.pem" "$work/signer.pem" >"$work/trusted-successor.pem"
      osslsigncode verify -in "$work/program" -CAfile "$work/trusted-successor.pem" \
        >/dev/null 2>&1 && anchored=yes
    fi
  fi
  [ "$anchored" = yes ] ||
    refuse "$program: no valid Authenticode signature up to $certificate or a system root"
  chain_lines=$(grep -E '^(chain:|   ->)' "$work/chain.log" || true)
  record_kind=pe
  # The COFF header's Machine decides the folder: an installed program takes
  # only a copy built for its own machine type.
  pe_offset=$(od -An -tu4 -j60 -N4 "$work/program" | tr -d ' ')
  machine=$(od -An -tx1 -j$((pe_offset + 4)) -N2 "$work/program" | tr -d ' ')
  case "$machine" in
    4c01) folder= ;;      # x86: the 32-bit program
    6486) folder=x64 ;;   # x64
    *) refuse "$program is built for a machine no build of the program reads updates for (${machine:-none})" ;;
  esac
else
  record_kind=elf
  folder=
  if [ -z "$sign_tool" ]; then
    sign_tool="$(dirname "$program")/tools/dz-sign"
    [ -x "$sign_tool" ] || sign_tool=$(command -v dz-sign || true)
  fi
  [ -n "$sign_tool" ] && [ -x "$sign_tool" ] || refuse "no dz-sign tool found (use --sign-tool)"
  verify=("$sign_tool" verify "$work/program")
  [ -n "$public_key" ] && verify+=("$public_key")
  "${verify[@]}" >"$work/verify.log" 2>&1 ||
    refuse "$program: $(sed "s#$work/program#signature#" "$work/verify.log" | head -n1)"
  signed_by=$(sed -n 's/.*valid signature by //p' "$work/verify.log")
  chain_lines=$(grep -E '^(chain:|   ->)' "$work/verify.log" || true)
  # The version as the program reads its own record.
  version=$("$sign_tool" version "$work/program" 2>/dev/null) ||
    refuse "$program has no four-part ProductVersion in its version record"
fi

if [ "$record_kind" = pe ]; then
  # The version resource of a Windows program (dz-sign reads only this
  # platform's executables).
  version=$(python3 "$tool_dir/authenticode_tool.py" version "$work/program" 2>/dev/null) ||
    refuse "$program has no four-part ProductVersion in its version record"
fi

if [ -n "$folder" ]; then out=$out/$folder; fi
mkdir -p "$out"
# Write both beside their final names and rename, so a half-written file is
# never left under a published name.
cp "$work/program" "$out/.DOZizizoz_v2.ex_.tmp"
printf '%s' "$version" >"$out/.DOZizizoz_v2.version.tmp"
mv -f "$out/.DOZizizoz_v2.ex_.tmp" "$out/DOZizizoz_v2.ex_"
mv -f "$out/.DOZizizoz_v2.version.tmp" "$out/DOZizizoz_v2.version"
echo "publish-update: $version -> $out/DOZizizoz_v2.version, $out/DOZizizoz_v2.ex_ ($signed_by)"
[ -z "$chain_lines" ] || printf 'publish-update: the program carries the chain of keys\n%s\n' "$chain_lines"
echo "publish-update: upload the .ex_ first, then the .version, to <host>/live/${folder:+$folder/}"
