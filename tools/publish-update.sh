#!/usr/bin/env bash
# Turns a built, signed program into the two files a portal operator uploads
# to "<host>/live/" on the content-delivery server:
#
#   DOZizizoz_v2.version  the version text, read from the program's own
#                         version record ("ProductVersion")
#   DOZizizoz_v2.ex_      the signed program, byte for byte
#
#   tools/publish-update.sh [--public-key FILE] [--sign-tool PATH] <program> <out-dir>
#
# Refuses (exit 1, nothing written) a program without a valid signature, one
# signed by another key than --public-key, and one without a four-part
# version in its record. The signing tool is dz-sign from the same build
# (<build>/tools/dz-sign) unless --sign-tool names another.
set -euo pipefail

usage() {
  echo "usage: $0 [--public-key FILE] [--sign-tool PATH] <built-program> <out-dir>" >&2
  exit 2
}
refuse() {
  echo "publish-update: refused: $*" >&2
  exit 1
}

public_key=
sign_tool=
while [ $# -gt 0 ]; do
  case "$1" in
    --public-key) [ $# -ge 2 ] || usage; public_key=$2; shift 2 ;;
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

if [ -z "$sign_tool" ]; then
  sign_tool="$(dirname "$program")/tools/dz-sign"
  [ -x "$sign_tool" ] || sign_tool=$(command -v dz-sign || true)
fi
[ -n "$sign_tool" ] && [ -x "$sign_tool" ] || refuse "no dz-sign tool found (use --sign-tool)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Work on one snapshot of the input, so what is checked is what is published.
cp "$program" "$work/program"
verify=("$sign_tool" verify "$work/program")
[ -n "$public_key" ] && verify+=("$public_key")
"${verify[@]}" >"$work/verify.log" 2>&1 ||
  refuse "$program: $(sed "s#$work/program#signature#" "$work/verify.log" | head -n1)"

# The version record: an ELF section holding a Windows VS_VERSIONINFO block.
objcopy -O binary --only-section=.dzversion "$work/program" "$work/record" 2>/dev/null ||
  refuse "$program has no version record"
version=$(python3 - "$work/record" <<'EOF'
import re, struct, sys

data = open(sys.argv[1], "rb").read()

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

mkdir -p "$out"
# Write both beside their final names and rename, so a half-written file is
# never left under a published name.
cp "$work/program" "$out/.DOZizizoz_v2.ex_.tmp"
printf '%s' "$version" >"$out/.DOZizizoz_v2.version.tmp"
mv -f "$out/.DOZizizoz_v2.ex_.tmp" "$out/DOZizizoz_v2.ex_"
mv -f "$out/.DOZizizoz_v2.version.tmp" "$out/DOZizizoz_v2.version"
echo "publish-update: $version -> $out/DOZizizoz_v2.version, $out/DOZizizoz_v2.ex_ ($(sed -n 's/.*valid signature by //p' "$work/verify.log"))"
echo "publish-update: upload the .ex_ first, then the .version, to <host>/live/"
