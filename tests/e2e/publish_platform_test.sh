#!/usr/bin/env bash
# The publisher tool with every build side by side: one out-dir stands for
# "<host>/live/", and each program goes to the folder its own build reads (the
# Linux program to linux/, the 32-bit Windows program to live/ itself, the x64
# Windows program to x64/). A build is refused (exit 1, nothing written, a
# reason) where another platform's build is published or where the caller names
# another platform's folder. A Windows program is taken when its signer holds
# the publisher's key, whatever the certificate around that key (renewed,
# expired), as installed copies take it; another key is refused, and the tool
# says so.
#
#   publish_platform_test.sh <publish-update.sh> <dz-sign> <version-stamp> \
#       <Linux program> <its public key> <x86 program, unsigned> <x64 program, unsigned>
#
# The two Windows programs are small builds of the mingw compilers with a
# version resource of 1.0.3.0; the certificates are made here with openssl.
set -euo pipefail
publish=$1 sign=$2 stamp=$3 linux_build=$4 pub=$5 x86_unsigned=$6 x64_unsigned=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
failures=0
miss() {
  echo "FAILED $row: $*" >&2
  row_failed=1
}

# --- the builds -----------------------------------------------------------------

# The Linux program, as the publisher builds it: its own version, signed.
"$stamp" "$linux_build" "$work/linux" 1.0.3.0
"$sign" sign "$(dirname "$pub")/$(basename "$pub" .pub).key" "$work/linux" >/dev/null

# The publisher's key and its certificates: the current one, a renewal of the
# same key (new serial number, new dates) and one of the same key that expired
# in 2021. And another key under the very same name.
subject="/CN=Publish test publisher"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/publisher.key" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other.key" 2>/dev/null
certificate() {  # <out> <key> <serial> <days>
  openssl req -x509 -new -key "$2" -subj "$subject" -set_serial "$3" -days "$4" \
    -addext "extendedKeyUsage=codeSigning" -out "$1" 2>/dev/null
}
certificate "$work/publisher.crt" "$work/publisher.key" 1 365
certificate "$work/renewed.crt" "$work/publisher.key" 2 730
certificate "$work/other.crt" "$work/other.key" 3 365
mkdir "$work/ca"
: >"$work/ca/index.txt"
echo 04 >"$work/ca/serial"
cat >"$work/ca/ca.cnf" <<EOF
[ ca ]
default_ca = publisher
[ publisher ]
database = $work/ca/index.txt
serial = $work/ca/serial
new_certs_dir = $work/ca
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[ any ]
commonName = supplied
EOF
openssl req -new -key "$work/publisher.key" -subj "$subject" \
  -addext "extendedKeyUsage=codeSigning" -out "$work/ca/expired.csr" 2>/dev/null
openssl ca -batch -config "$work/ca/ca.cnf" -selfsign -keyfile "$work/publisher.key" \
  -in "$work/ca/expired.csr" -startdate 20200101000000Z -enddate 20210101000000Z \
  -out "$work/expired.crt" 2>/dev/null
openssl x509 -in "$work/expired.crt" -noout -checkend 0 >/dev/null &&
  fail "the expired certificate has not expired"
[ "$(openssl x509 -in "$work/renewed.crt" -noout -pubkey)" = \
  "$(openssl x509 -in "$work/expired.crt" -noout -pubkey)" ] || fail "the certificates' keys differ"

signed() {  # <out> <unsigned program> <certificate> <key>
  osslsigncode sign -certs "$3" -key "$4" -h sha256 -in "$2" -out "$1" >/dev/null ||
    fail "osslsigncode could not sign $1"
}
signed "$work/x86.exe" "$x86_unsigned" "$work/publisher.crt" "$work/publisher.key"
signed "$work/x64.exe" "$x64_unsigned" "$work/publisher.crt" "$work/publisher.key"
signed "$work/x64-renewed.exe" "$x64_unsigned" "$work/renewed.crt" "$work/publisher.key"
signed "$work/x64-expired.exe" "$x64_unsigned" "$work/expired.crt" "$work/publisher.key"
signed "$work/x64-other.exe" "$x64_unsigned" "$work/other.crt" "$work/other.key"
signed "$work/x86-other.exe" "$x86_unsigned" "$work/other.crt" "$work/other.key"

# --- what the out-dir holds before ------------------------------------------------

# A folder holding a build as the server publishes it: copied there, as an
# older tool or an operator by hand put it.
place() {  # <out-dir> <folder or .> <program>
  mkdir -p "$1/$2"
  cp "$3" "$1/$2/DOZizizoz_v2.ex_"
  printf '1.0.2.0' >"$1/$2/DOZizizoz_v2.version"
}
prepare() {  # <out-dir> <what it holds>
  mkdir -p "$1"
  case "$2" in
    empty) ;;
    x86-in-root) place "$1" . "$work/x86.exe" ;;
    linux-in-root) place "$1" . "$work/linux" ;;     # the layout before linux/
    x86-in-x64) place "$1" x64 "$work/x86.exe" ;;
    x64-in-linux) place "$1" linux "$work/x64.exe" ;;
    linux-in-x64) place "$1" x64 "$work/linux" ;;
    junk-in-x64) mkdir -p "$1/x64" && printf 'not a program' >"$1/x64/DOZizizoz_v2.ex_" ;;
    all) place "$1" . "$work/x86.exe" && place "$1" x64 "$work/x64.exe" &&
      place "$1" linux "$work/linux" ;;
    *) fail "no such start: $2" ;;
  esac
}
snapshot() {  # every name and every file's bytes under <dir>
  (cd "$1" && find . -print | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# --- the cases --------------------------------------------------------------------

#   name | what the out-dir holds | program | where it must go (a folder, "." for the
#   out-dir itself) or "refused: <what the reason must say>" | the tool's options
rows=(
  "Linux program to linux/|empty|linux|linux|"
  "x86 program to the top|empty|x86.exe|.|"
  "x64 program to x64/|empty|x64.exe|x64|"
  "Linux program beside the x86 publication, which stays|x86-in-root|linux|linux|"
  "x86 program beside the others|all|x86.exe|.|"
  "Linux program beside the others|all|linux|linux|"
  "x64 program into the folder it names|empty|x64.exe|x64|--folder x64"
  "x86 program into the top it names|x86-in-root|x86.exe|.|--folder ."
  "Linux program over the x86 publication at the top|x86-in-root|linux|refused: Linux.*live/linux/|--folder ."
  "x64 program into linux/|empty|x64.exe|refused: x64.*live/x64/|--folder linux"
  "Linux program into a folder no build reads|empty|linux|refused: Linux.*live/linux/|--folder arm64"
  "x86 program over the Linux program at the top|linux-in-root|x86.exe|refused: Linux program|"
  "x64 program over the x86 program in x64/|x86-in-x64|x64.exe|refused: 32-bit Windows program|"
  "Linux program over the x64 program in linux/|x64-in-linux|linux|refused: x64 Windows program|"
  "x86 program over the Linux program in x64/, x86 to the top|linux-in-x64|x86.exe|.|"
  "x64 program over the Linux program in x64/|linux-in-x64|x64.exe|refused: Linux program|"
  "x64 program over a file that is no program|junk-in-x64|x64.exe|refused: no build of the program|"
  "renewed certificate of the publisher's key|empty|x64-renewed.exe|x64|--certificate publisher.crt"
  "expired certificate of the publisher's key|empty|x64-expired.exe|x64|--certificate publisher.crt"
  "publisher named by its expired certificate|empty|x64.exe|x64|--certificate expired.crt"
  "publisher named by its renewed certificate, x86|x86-in-root|x86.exe|.|--certificate renewed.crt"
  "certificate of another key under the publisher's name|empty|x64-other.exe|refused: signed by a certificate whose key is not the publisher's|--certificate publisher.crt"
  "certificate of another key, x86|empty|x86-other.exe|refused: signed by a certificate whose key is not the publisher's|--certificate publisher.crt"
)

n=0
for entry in "${rows[@]}"; do
  IFS='|' read -r row holds program expect options <<<"$entry"
  out="$work/out-$((++n))"
  row_failed=0
  prepare "$out" "$holds"
  # What the out-dir must hold afterwards: as it was, and when the program is
  # published, its two files in its folder.
  cp -a "$out" "$out.expected"
  if [[ "$expect" != refused:* ]]; then
    mkdir -p "$out.expected/$expect"
    cp "$work/$program" "$out.expected/$expect/DOZizizoz_v2.ex_"
    printf '1.0.3.0' >"$out.expected/$expect/DOZizizoz_v2.version"
  fi
  # A Windows program names its publisher's certificate.
  if [ "$program" != linux ] && [[ "$options" != *--certificate* ]]; then
    options="--certificate publisher.crt $options"
  fi
  args=()
  read -ra words <<<"$options"
  for word in ${words[@]+"${words[@]}"}; do
    case "$word" in *.crt) args+=("$work/$word") ;; *) args+=("$word") ;; esac
  done
  status=0
  bash "$publish" --sign-tool "$sign" ${args[@]+"${args[@]}"} "$work/$program" "$out" \
    >"$out.log" 2>&1 || status=$?
  if [[ "$expect" = refused:* ]]; then
    [ "$status" -eq 1 ] || miss "exit status $status, not 1: $(cat "$out.log")"
    grep -q "refused: .*${expect#refused: }" "$out.log" ||
      miss "no reason saying \"${expect#refused: }\": $(cat "$out.log")"
  else
    [ "$status" -eq 0 ] || miss "refused (status $status): $(cat "$out.log")"
    folder=${expect#.}
    grep -qxF "publish-update: upload the .ex_ first, then the .version, to <host>/live/${folder:+$folder/}" \
      "$out.log" || miss "does not say where to upload: $(cat "$out.log")"
  fi
  [ "$(snapshot "$out")" = "$(snapshot "$out.expected")" ] ||
    miss "the out-dir holds what it should not:
$(diff <(snapshot "$out.expected") <(snapshot "$out") | grep '^[<>]' | head -n 8)"
  if [ "$row_failed" -eq 0 ]; then
    echo "ok: $row: $(tail -n1 "$out.log")"
  else
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures of ${#rows[@]} cases failed"
echo "publish platform test passed: ${#rows[@]} cases"
