#!/usr/bin/env bash
# Turns a built, signed program into the two files a portal operator uploads
# to the content-delivery server. <out-dir> stands for "<host>/live/": each
# build's files go to the folder under it that the build reads (its
# DZ_UPDATE_FOLDER), which the tool knows from the program's kind, so one
# out-dir (and one server) serves every build:
#
#   <out-dir>/            the 32-bit Windows program (PE32, i386)
#   <out-dir>/x64/        the x64 Windows program (PE32+, amd64)
#   <out-dir>/linux/      the Linux program (ELF, x86-64)
#
#   DOZizizoz_v2.version  the version text, read from the program's own
#                         version record ("ProductVersion")
#   DOZizizoz_v2.ex_      the signed program, byte for byte
#
#   tools/publish-update.sh [--public-key FILE] [--sign-tool PATH] [--folder NAME]
#         [--signing-key FILE [--signing-chain FILE]] [--delta-from OLD_PROGRAM]... <program> <out-dir>
#   tools/publish-update.sh --certificate FILE [--folder NAME]
#         [--signing-key FILE] [--delta-from OLD_PROGRAM]... <program.exe> <out-dir>
#
# With --signing-key (the secret key that signed the Linux program, and the
# chain it carries, if any; for a Windows program the PEM key of its
# Authenticode certificate) the tool also writes the smaller forms that copies
# of this program download first, each checked against the listed digest:
#
#   DOZizizoz_v2.ex_.zst          the program as one zstd frame
#   DOZizizoz_v2.<sha-256>.delta  for each --delta-from, a zstd frame made
#                                 against that earlier program's bytes
#                                 ("zstd --patch-from"), named by its digest
#   DOZizizoz_v2.index            the list of them with the program's digest
#                                 and size, signed like the program
#
# The plain files stay, so copies that know nothing of the smaller forms
# update as before. Upload the smaller forms first, the index after them, then
# the .ex_ and the .version last.
#
# --folder names the folder the caller expects the program to go to (x64,
# linux, or "." for <out-dir> itself); the tool refuses when it is not the one
# the program reads.
#
# Refuses (exit 1, nothing written, the reason on stderr) a program without a
# valid signature, one signed by another key than --public-key (or a
# successor of it that the program's chain of keys proves), one without a
# four-part version in its record, one built for a machine no build reads
# updates for, and one whose folder already holds another platform's build (a
# DOZizizoz_v2.ex_ of another kind, as an older layout or a copy by hand left
# it): installed copies of that platform would then download a payload they
# refuse. The signing tool is dz-sign from the same build
# (<build>/tools/dz-sign) unless --sign-tool names another.
#
# A Windows program (Authenticode, checked with osslsigncode and openssl) needs
# --certificate, the publisher's code-signing certificate (PEM). As installed
# copies do, the tool takes a program whose Authenticode signature is intact
# and whose signer holds that certificate's public key or a successor of it
# that the program's chain of keys proves; which certificate carries the key
# (a renewed one, an expired one, one from an authority) does not matter. Its
# version comes from its version resource, read with pefile
# (tools/authenticode_tool.py).
set -euo pipefail

usage() {
  echo "usage: $0 [--public-key FILE] [--sign-tool PATH] [--folder NAME] <built-program> <out-dir>" >&2
  echo "       $0 [...] --signing-key FILE [--signing-chain FILE] [--delta-from OLD_PROGRAM]... <built-program> <out-dir>" >&2
  echo "       $0 --certificate FILE [--folder NAME] [--signing-key FILE] [--delta-from OLD_PROGRAM]... <built-program.exe> <out-dir>" >&2
  exit 2
}
refuse() {
  echo "publish-update: refused: $*" >&2
  exit 1
}

# The kind of build a file is, from its header: "linux", "windows-x86",
# "windows-x64", "elf", "pe" (a program for a machine no build is made for)
# or "none". An installed program takes only a copy of its own kind.
byte_hex() {  # <file> <offset> <count>
  od -An -tx1 -j"$2" -N"$3" "$1" 2>/dev/null | tr -d ' \n'
}
program_kind() {
  local file=$1 magic pe_offset
  [ -f "$file" ] || { echo none; return; }
  magic=$(byte_hex "$file" 0 4)
  case "$magic" in
    7f454c46)
      # 64-bit, little-endian, e_machine EM_X86_64.
      if [ "$(byte_hex "$file" 4 2)" = 0201 ] && [ "$(byte_hex "$file" 18 2)" = 3e00 ]; then
        echo linux
      else
        echo elf
      fi
      ;;
    4d5a*)
      pe_offset=$(od -An -tu4 -j60 -N4 "$file" 2>/dev/null | tr -d ' ')
      if [ -z "$pe_offset" ] || [ "$(byte_hex "$file" "$pe_offset" 4)" != 50450000 ]; then
        echo none
        return
      fi
      # The COFF header's Machine and the optional header's magic (PE32, PE32+).
      case "$(byte_hex "$file" $((pe_offset + 4)) 2)/$(byte_hex "$file" $((pe_offset + 24)) 2)" in
        4c01/0b01) echo windows-x86 ;;
        6486/0b02) echo windows-x64 ;;
        *) echo pe ;;
      esac
      ;;
    *) echo none ;;
  esac
}
kind_name() {
  case "$1" in
    linux) echo "the Linux program" ;;
    windows-x86) echo "the 32-bit Windows program" ;;
    windows-x64) echo "the x64 Windows program" ;;
    elf | pe) echo "a program for a machine no build of the program is made for" ;;
    *) echo "a file that is no build of the program" ;;
  esac
}
# The folder under <host>/live/ that each kind of build reads (the builds'
# default DZ_UPDATE_FOLDER): empty for live/ itself.
kind_folder() {
  case "$1" in
    linux) echo linux ;;
    windows-x64) echo x64 ;;
    *) echo ;;
  esac
}
live_path() {  # <folder>
  echo "<host>/live/${1:+$1/}"
}

public_key=
sign_tool=
certificate=
named_folder=
folder_named=no
signing_key=
signing_chain=
delta_from=()
while [ $# -gt 0 ]; do
  case "$1" in
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
    --certificate) [ $# -ge 2 ] || usage; certificate=$2; shift 2 ;;
    --sign-tool) [ $# -ge 2 ] || usage; sign_tool=$2; shift 2 ;;
    --folder) [ $# -ge 2 ] || usage; named_folder=$2; folder_named=yes; shift 2 ;;
    --signing-key) [ $# -ge 2 ] || usage; signing_key=$2; shift 2 ;;
    --signing-chain) [ $# -ge 2 ] || usage; signing_chain=$2; shift 2 ;;
    --delta-from) [ $# -ge 2 ] || usage; delta_from+=("$2"); shift 2 ;;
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

# Where the program goes: the folder its own build reads.
kind=$(program_kind "$work/program")
case "$kind" in
  linux | windows-x86 | windows-x64) ;;
  elf | pe) refuse "$program is built for a machine no build of the program reads updates for" ;;
  *) refuse "$program is not a program: no ELF or PE header" ;;
esac
folder=$(kind_folder "$kind")
if [ "$folder_named" = yes ]; then
  named_folder=${named_folder%/}
  [ "$named_folder" = . ] && named_folder=
  [ "$named_folder" = "$folder" ] ||
    refuse "$program is $(kind_name "$kind"), which reads its updates from $(live_path "$folder"), not $(live_path "$named_folder")"
fi

if [ "$kind" = windows-x86 ] || [ "$kind" = windows-x64 ]; then
  # A Windows program: Authenticode.
  [ -n "$certificate" ] || refuse "$program is a Windows program: name its publisher with --certificate"
  command -v osslsigncode >/dev/null || refuse "osslsigncode is not installed"
  publisher_key=$(openssl x509 -in "$certificate" -noout -pubkey 2>/dev/null) ||
    refuse "$certificate is not a certificate"
  osslsigncode extract-signature -pem -in "$work/program" -out "$work/signature.pem" \
    >/dev/null 2>&1 || refuse "$program carries no readable Authenticode signature"
  openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/certificates.pem" 2>/dev/null ||
    refuse "$program: its signature cannot be read"
  # The signer is the certificate whose serial number osslsigncode reports for
  # the primary signature.
  osslsigncode verify -in "$work/program" >"$work/signer.log" 2>&1 || true
  ! grep -q 'MISMATCH' "$work/signer.log" ||
    refuse "$program: its bytes are not the ones its Authenticode signature covers"
  serial=$(sed -n 's/^[[:space:]]*Serial : \([0-9A-Fa-f]*\).*/\1/p' "$work/signer.log" | head -n1)
  python3 - "$work/certificates.pem" "$serial" "$work/signer.pem" <<'EOF2'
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
EOF2
  [ -s "$work/signer.pem" ] || refuse "$program: its signature does not carry its signer's certificate"
  # The signature must be intact: the program's digest the signed one, and the
  # signer's signature valid under the signer's key. The certificates it
  # carries are anchors of their own (with the system's roots, for an
  # authority's chain that leaves its root out) and the time is one at which
  # the signer's certificate was valid: installed copies decide by the
  # signer's key alone, checked below, not by whom the machine trusts or by
  # the calendar, so a renewed or an expired certificate of the publisher's
  # key serves as well. (The publisher's own certificate is no anchor here:
  # beside a renewal of it under the same name, openssl would take it for
  # the signer's and fail.)
  cp "$work/certificates.pem" "$work/anchors.pem"
  cat /etc/ssl/certs/ca-certificates.crt >>"$work/anchors.pem" 2>/dev/null || true
  valid_from=$(openssl x509 -in "$work/signer.pem" -noout -startdate | cut -d= -f2-)
  valid_from=$(date -u -d "$valid_from" +%s) || refuse "$program: its signer's certificate has no start date"
  if ! osslsigncode verify -in "$work/program" -CAfile "$work/anchors.pem" -time $((valid_from + 1)) \
    >"$work/verify.log" 2>&1; then
    refuse "$program: its Authenticode signature does not verify ($(grep -m1 -oE '(Error: .*|[A-Za-z0-9_]+:[a-z ]+ (failure|failed|error))' "$work/verify.log" || echo "osslsigncode verify failed"))"
  fi
  # The signer must hold the certificate's key, or a key the chain the
  # program carries proves to be its successor: what installed copies accept.
  python3 "$tool_dir/authenticode_tool.py" check "$work/program" "$work/signer.pem" \
    "$certificate" >"$work/chain.log" 2>&1 ||
    refuse "$program: $(sed -e "s#$work/program#signature#" -e 's/^authenticode_tool: //' "$work/chain.log" | tail -n1)"
  signed_by="Authenticode, the key of $certificate"
  signer_key=$(openssl x509 -in "$work/signer.pem" -noout -pubkey 2>/dev/null) || signer_key=
  if [ "$signer_key" != "$publisher_key" ]; then
    signed_by="Authenticode, a successor of the key of $certificate"
  fi
  chain_lines=$(grep -E '^(chain:|   ->)' "$work/chain.log" || true)
  # The version resource of a Windows program (dz-sign reads only this
  # platform's executables).
  version=$(python3 "$tool_dir/authenticode_tool.py" version "$work/program" 2>/dev/null) ||
    refuse "$program has no four-part ProductVersion in its version record"
else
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

if [ -n "$folder" ]; then out=$out/$folder; fi
# Another platform's build where this one goes: its installed copies would
# download a payload they refuse and never update again. Move it to its own
# folder (or remove it) first.
published=$(program_kind "$out/DOZizizoz_v2.ex_")
if { [ -e "$out/DOZizizoz_v2.ex_" ] || [ -L "$out/DOZizizoz_v2.ex_" ]; } && [ "$published" != "$kind" ]; then
  refuse "$out/DOZizizoz_v2.ex_ is $(kind_name "$published"), not $(kind_name "$kind"): $(live_path "$folder") is $(kind_name "$kind")'s folder; move that file to its own folder or remove it first"
fi
# The smaller forms, made and checked in the work folder before anything is
# written to the out-dir.
packed_files=()
if [ -n "$signing_key" ]; then
  command -v zstd >/dev/null || refuse "zstd is not installed"
  program_sha=$(sha256sum "$work/program" | cut -d' ' -f1)
  program_size=$(stat -c %s "$work/program")
  zstd -q -19 "$work/program" -o "$work/DOZizizoz_v2.ex_.zst" || refuse "zstd failed"
  packed_files+=(DOZizizoz_v2.ex_.zst)
  {
    echo "DOZizizoz index 1"
    echo "program $program_sha $program_size"
    echo "packed DOZizizoz_v2.ex_.zst"
  } >"$work/DOZizizoz_v2.index"
  for old in ${delta_from[@]+"${delta_from[@]}"}; do
    [ -f "$old" ] || refuse "--delta-from $old is not a file"
    [ "$(program_kind "$old")" = "$kind" ] || refuse "--delta-from $old is not $(kind_name "$kind")"
    old_sha=$(sha256sum "$old" | cut -d' ' -f1)
    [ "$old_sha" != "$program_sha" ] || continue
    name="DOZizizoz_v2.$old_sha.delta"
    # The window covers the old program whole (zstd sizes it from the
    # reference); --long keeps distant matches.
    zstd -q -19 --long=27 --patch-from="$old" "$work/program" -o "$work/$name" 2>/dev/null ||
      refuse "zstd could not make a delta from $old"
    # What installed copies will do: the delta must give the program back.
    zstd -q -d --long=27 --patch-from="$old" "$work/$name" -o "$work/check" &&
      cmp -s "$work/check" "$work/program" || refuse "the delta from $old does not give the program back"
    rm -f "$work/check"
    echo "delta $old_sha $name" >>"$work/DOZizizoz_v2.index"
    packed_files+=("$name")
  done
  echo "end" >>"$work/DOZizizoz_v2.index"
  if [ "$kind" = linux ]; then
    sign_index=("$sign_tool" sign "$signing_key" "$work/DOZizizoz_v2.index")
    [ -z "$signing_chain" ] || sign_index+=("$signing_chain")
    "${sign_index[@]}" >/dev/null 2>&1 || refuse "the index could not be signed with $signing_key"
    # Signed by the program's own key (what installed copies check it with).
    verify_index=("$sign_tool" verify "$work/DOZizizoz_v2.index")
    [ -n "$public_key" ] && verify_index+=("$public_key")
    "${verify_index[@]}" >"$work/index.log" 2>&1 ||
      refuse "the index signed with $signing_key does not verify ($(head -n1 "$work/index.log"))"
    [ "$(sed -n 's/.*valid signature by //p' "$work/index.log")" = "$signed_by" ] ||
      refuse "$signing_key is not the key that signed $program"
  else
    # Windows: an RSA signature (PKCS#1 v1.5, SHA-256) by the key of the
    # program's Authenticode signer, its length and a magic after the text;
    # installed copies check it with their own signer's key.
    [ -z "$signing_chain" ] || refuse "--signing-chain is for the Linux program"
    [ "$(openssl pkey -in "$signing_key" -pubout 2>/dev/null)" = "$signer_key" ] ||
      refuse "$signing_key is not the key of the certificate that signed $program"
    openssl dgst -sha256 -sign "$signing_key" -out "$work/index.sig" "$work/DOZizizoz_v2.index" ||
      refuse "the index could not be signed with $signing_key"
    printf '%s\n' "$signer_key" >"$work/signer.pub"
    openssl dgst -sha256 -verify "$work/signer.pub" -signature "$work/index.sig" \
      "$work/DOZizizoz_v2.index" >/dev/null 2>&1 || refuse "the index's signature does not verify"
    sig_size=$(stat -c %s "$work/index.sig")
    {
      cat "$work/index.sig"
      printf "\\x$(printf %02x $((sig_size & 255)))\\x$(printf %02x $(((sig_size >> 8) & 255)))\\x00\\x00"
      printf 'DZRSA\001\000\000'
    } >>"$work/DOZizizoz_v2.index"
  fi
  packed_files+=(DOZizizoz_v2.index)
elif [ ${#delta_from[@]} -ne 0 ]; then
  refuse "--delta-from needs --signing-key (the index that lists the deltas is signed)"
fi

mkdir -p "$out"
# The smaller forms, the index last of them.
for name in ${packed_files[@]+"${packed_files[@]}"}; do
  cp "$work/$name" "$out/.$name.tmp"
  mv -f "$out/.$name.tmp" "$out/$name"
done
# Write both beside their final names and rename, so a half-written file is
# never left under a published name.
cp "$work/program" "$out/.DOZizizoz_v2.ex_.tmp"
printf '%s' "$version" >"$out/.DOZizizoz_v2.version.tmp"
mv -f "$out/.DOZizizoz_v2.ex_.tmp" "$out/DOZizizoz_v2.ex_"
mv -f "$out/.DOZizizoz_v2.version.tmp" "$out/DOZizizoz_v2.version"
echo "publish-update: $version -> $out/DOZizizoz_v2.version, $out/DOZizizoz_v2.ex_ ($signed_by)"
[ -z "$chain_lines" ] || printf 'publish-update: the program carries the chain of keys\n%s\n' "$chain_lines"
if [ ${#packed_files[@]} -ne 0 ]; then
  echo "publish-update: smaller forms: ${packed_files[*]}"
  echo "publish-update: upload the smaller forms first (the .delta files and the .ex_.zst, then DOZizizoz_v2.index), then the .ex_, then the .version, to $(live_path "$folder")"
else
  echo "publish-update: upload the .ex_ first, then the .version, to $(live_path "$folder")"
fi
