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
# signed by another key than --public-key, and one without a four-part
# version in its record. The signing tool is dz-sign from the same build
# (<build>/tools/dz-sign) unless --sign-tool names another.
#
# A Windows program (Authenticode, checked with osslsigncode and openssl) needs
# --certificate, the publisher's code-signing certificate (PEM): its signature
# must verify up to that certificate and its signer must hold that
# certificate's public key, since installed copies accept only updates signed
# with their own key. Its version comes from its version resource.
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
  osslsigncode verify -in "$work/program" -CAfile "$work/trusted.pem" >"$work/verify.log" 2>&1 ||
    refuse "$program: no valid Authenticode signature up to $certificate or a system root"
  # The signer is the certificate whose serial number osslsigncode reports for
  # the primary signature; its public key must be the publisher's.
  osslsigncode extract-signature -pem -in "$work/program" -out "$work/signature.pem" \
    >/dev/null 2>&1 || refuse "$program: its signature cannot be read"
  openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/certificates.pem" 2>/dev/null ||
    refuse "$program: its signature cannot be read"
  serial=$(sed -n 's/^[[:space:]]*Serial : \([0-9A-Fa-f]*\).*/\1/p' "$work/verify.log" | head -n1)
  signer_key=$(python3 - "$work/certificates.pem" "$serial" <<'EOF'
import re, subprocess, sys

def openssl(pem, *args):
    return subprocess.run(["openssl", "x509", "-noout", *args], input=pem, text=True,
                          capture_output=True).stdout.strip()

wanted = sys.argv[2].lstrip("0").upper()
text = open(sys.argv[1]).read()
for pem in re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S):
    if wanted and openssl(pem, "-serial").split("=")[-1].lstrip("0").upper() == wanted:
        print(openssl(pem, "-pubkey"))
        break
EOF
)
  [ -n "$signer_key" ] && [ "$signer_key" = "$publisher_key" ] ||
    refuse "$program: signed with another key than the one of $certificate"
  signed_by="Authenticode, the key of $certificate"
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
  # The version as the program reads its own record.
  version=$("$sign_tool" version "$work/program" 2>/dev/null) ||
    refuse "$program has no four-part ProductVersion in its version record"
fi

if [ "$record_kind" = pe ]; then
# The version resource of a Windows program (dz-sign reads only this
# platform's executables).
version=$(python3 - "$work/program" <<'EOF'
import re, struct, sys

data = open(sys.argv[1], "rb").read()


def pe_version_resource(image):
    """The VS_VERSIONINFO block among a PE image's resources (type RT_VERSION,
    its first name and first language); empty when there is none."""
    def u16(at): return struct.unpack_from("<H", image, at)[0]
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    try:
        pe = u32(0x3C)
        if image[pe:pe + 4] != b"PE\0\0":
            return b""
        sections, optional_size = u16(pe + 6), u16(pe + 20)
        optional = pe + 24
        directories = optional + (96 if u16(optional) == 0x10B else 112)
        resource_rva = u32(directories + 2 * 8)
        table = optional + optional_size

        def offset(rva):
            for i in range(sections):
                virtual_size, virtual_at, raw_size, raw_at = \
                    struct.unpack_from("<IIII", image, table + 40 * i + 8)
                if virtual_at <= rva < virtual_at + min(virtual_size or raw_size, raw_size):
                    return raw_at + rva - virtual_at
            raise ValueError("address outside the sections' file data")

        base = offset(resource_rva)
        node = base
        for wanted in (16, None, None):
            named, numbered = u16(node + 12), u16(node + 14)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", image, node + 16 + 8 * i)
                if wanted is None or name == wanted:
                    node = base + (target & 0x7FFFFFFF)
                    break
            else:
                return b""
        data_rva, size = u32(node), u32(node + 4)
        at = offset(data_rva)
        return image[at:at + size]
    except (struct.error, ValueError):
        return b""


data = pe_version_resource(data)


def records(block, start, end):
    """Child records of a version record: (key, value bytes, children span)."""
    at = start
    while at + 6 <= end:
        length, value_len, kind = struct.unpack_from("<HHH", block, at)
        if length < 6 or at + length > end:
            return
        key_end = at + 6
        while key_end + 2 <= at + length and block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le", "replace")
        value_at = (key_end + 2 + 3) & ~3
        value_bytes = value_len * 2 if kind == 1 else value_len
        value = block[value_at:min(value_at + value_bytes, at + length)]
        children_at = (value_at + value_bytes + 3) & ~3
        yield key, value, children_at, at + length
        at = (at + length + 3) & ~3

found = {}
for key, _, c0, c1 in records(data, 0, len(data)):
    if key != "VS_VERSION_INFO":
        continue
    for key2, _, s0, s1 in records(data, c0, c1):
        if key2 != "StringFileInfo":
            continue
        for table, _, t0, t1 in records(data, s0, s1):
            for name, value, _, _ in records(data, t0, t1):
                if name == "ProductVersion":
                    found[table.lower()] = value.decode("utf-16-le", "replace").rstrip("\0")
text = found.get("041204b0") or next(iter(found.values()), "")
if not re.fullmatch(r"\d{1,5}\.\d{1,5}\.\d{1,5}\.\d{1,5}", text.strip()):
    sys.exit(1)
print(text.strip())
EOF
) || refuse "$program has no four-part ProductVersion in its version record"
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
echo "publish-update: upload the .ex_ first, then the .version, to <host>/live/${folder:+$folder/}"
