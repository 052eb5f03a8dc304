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
  libfontconfig-dev libsodium-dev libstb-dev zlib1g-dev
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
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
