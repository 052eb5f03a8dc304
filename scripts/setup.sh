#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config git
  # the Windows compilers (the contract and core check)
  mingw-w64
  # libraries the program links
  libcurl4-openssl-dev libx11-dev libx11-xcb-dev libxcb-res0-dev libxext-dev libxrandr-dev libxinerama-dev libcairo2-dev
  libfontconfig-dev libsodium-dev libstb-dev zlib1g-dev libzstd-dev
  # the publisher tool's compressed copies and deltas
  zstd
  # tests and benchmarks (giflib: the cost benchmark's splash peer decodes with it)
  libgtest-dev libgmock-dev libbenchmark-dev libgif-dev
  xvfb xserver-xephyr xauth x11-utils x11-apps x11-xserver-utils xdotool wmctrl openbox nginx-light openssl curl
  iproute2 procps psmisc python3 gifsicle fonts-nanum fonts-dejavu-core
  # packaging
  dpkg-dev file
  # the Windows programs: cross compilers, googletest sources, signing, and
  # wine64 to run the x64 tests (never wine32 here: it breaks wine64; the x86
  # tests have theirs in a root folder of their own, scripts/wine32-root.sh)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  googletest osslsigncode wine64
  # the publisher tool reads Windows programs' version resources and sections
  python3-pefile
  # the root folder of the 32-bit Wine that runs the x86 tests
  # (scripts/wine32-root.sh; wine32 goes only into that root)
  debootstrap util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# zstd for the Windows programs: Debian packages no mingw-w64 build of it, so
# it is built here, static, for both Windows targets, from Debian's own source
# package of the libzstd the machine has (apt-get source, through a deb-src
# entry for the machine's own suites). Made once into a folder of its own per
# target, marked ready by a stamp file (the source version) written last.
zstd_cache=/var/cache/dz-zstd-mingw
zstd_version=$(dpkg-query -W -f='${source:Version}' libzstd-dev)
zstd_ready=yes
for target in x86_64-w64-mingw32 i686-w64-mingw32; do
  [ "$(cat "$zstd_cache/$target/stamp" 2>/dev/null)" = "$zstd_version" ] || zstd_ready=no
done
if [ "$zstd_ready" = no ]; then
  src_list=/etc/apt/sources.list.d/dozizizoz-src.sources
  if ! apt-get source --print-uris "libzstd=$zstd_version" 2>/dev/null | grep -q "\.dsc"; then
    # The deb-src twin of each deb entry of the machine's own sources.
    sources=$(grep -l '^Types:.*deb' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v "$src_list" || true)
    [ -n "$sources" ] || { echo "setup: no apt sources to take a deb-src entry from" >&2; exit 1; }
    # shellcheck disable=SC2086
    sed -e 's/^Types:.*/Types: deb-src/' $sources | "${sudo[@]}" tee "$src_list" >/dev/null
    "${sudo[@]}" apt-get update -qq
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq --download-only "libzstd=$zstd_version" >/dev/null 2>&1 &&
    dpkg-source -x --no-check ./*.dsc src >/dev/null)
  for target in x86_64-w64-mingw32 i686-w64-mingw32; do
    rm -rf "$work/build-$target"
    cp -a "$work/src" "$work/build-$target"
    # The library alone, no assembly (written for ELF), no legacy formats.
    make -s -C "$work/build-$target/lib" -j3 libzstd.a CC="$target-gcc-posix" AR="$target-ar" \
      ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_ASM=1 >/dev/null 2>&1
    "${sudo[@]}" rm -rf "$zstd_cache/$target"
    "${sudo[@]}" mkdir -p "$zstd_cache/$target/lib" "$zstd_cache/$target/include"
    "${sudo[@]}" cp "$work/build-$target/lib/libzstd.a" "$zstd_cache/$target/lib/"
    "${sudo[@]}" cp "$work/src/lib/zstd.h" "$work/src/lib/zstd_errors.h" "$zstd_cache/$target/include/"
    echo "$zstd_version" | "${sudo[@]}" tee "$zstd_cache/$target/stamp" >/dev/null
  done
fi
