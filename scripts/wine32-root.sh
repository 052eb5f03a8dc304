#!/usr/bin/env bash
# The 32-bit Wine that runs the x86 Windows program's tests, kept in a Debian
# root folder of its own so that this machine's packages stay as they are:
# i386 is a foreign architecture inside the root only (wine32 on the machine
# itself would replace its wine64). Each use enters the root in a private
# mount namespace, so nothing is ever mounted in the machine's own.
#
#   wine32-root.sh check       says whether this kernel runs 32-bit x86 code
#   wine32-root.sh make        makes the root once (about a minute, 1.8 GB)
#   wine32-root.sh exec CMD    runs CMD inside the root
#
# The root is /var/cache/dz-wine32/root (DZ_WINE32_DIR sets the folder); the
# stamp file "ready" beside it is written last, so an interrupted make is
# done again from nothing. `exec` shares /proc, /dev, /sys, /tmp (the X
# sockets, the tests' temporary folders) and this checkout at their own paths;
# DZ_WINE32_BIND adds more folders (separated by ':').
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=${DZ_WINE32_DIR:-/var/cache/dz-wine32}
root=$dir/root
stamp=$dir/ready
# What the root holds; a change here makes the root again.
packages="wine wine64 wine32:i386 fonts-nanum fonts-dejavu-core"
recipe="bookworm minbase i386 $packages"

# A static i386 program of 84 bytes that exits with code 42 (exit through
# int 0x80): it runs only where the kernel runs 32-bit code.
runs_32bit() {
  local probe
  probe=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'`
        `'\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'`
        `'\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'`
        `'\x00\x00\x00\x00'`
        `'\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'`
        `'\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'`
        `'\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  local code=0
  "$probe" 2>/dev/null || code=$?
  rm -f "$probe"
  [ "$code" -eq 42 ]
}

ready() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]
}

# Runs "$@" inside the root in a mount namespace of its own, in the current
# folder (where the root has it; else in /). The machine's /etc/hosts and
# /etc/ssl come along: in a test's network namespace they are that
# namespace's (`ip netns exec` put them there), with its content server's
# name and certificate authority.
enter() {
  local binds=(/proc /dev /sys /tmp "$here" /etc/hosts /etc/ssl)
  if [ -n "${DZ_WINE32_BIND:-}" ]; then
    local extra
    IFS=: read -r -a extra <<<"$DZ_WINE32_BIND"
    binds+=("${extra[@]}")
  fi
  DZ_ROOT=$root DZ_CWD=$PWD exec unshare -m --propagation private -- /bin/bash -c '
    set -e
    root=$DZ_ROOT cwd=$DZ_CWD
    count=$1; shift
    for ((i = 0; i < count; i++)); do
      path=$1; shift
      if [ -d "$path" ]; then
        mkdir -p "$root$path"
      elif [ -e "$path" ]; then
        [ -e "$root$path" ] || : >"$root$path"
      else
        continue
      fi
      mount --rbind "$path" "$root$path"
    done
    unset DZ_ROOT DZ_CWD
    [ -d "$root$cwd" ] || cwd=/
    exec chroot "$root" /usr/bin/env --chdir="$cwd" \
      PATH=/usr/local/bin:/usr/bin:/bin:/usr/lib/wine "$@"
  ' enter "${#binds[@]}" "${binds[@]}" "$@"
}

# Each step checks its own result: the caller's `if` turns off set -e here.
make_root() {
  mkdir -p "$dir" || return 1
  exec 9>"$dir/lock"
  flock 9 || return 1
  ready && return 0
  rm -f "$stamp"
  # Never descend into a mount someone left inside.
  if [ -e "$root" ]; then rm -rf --one-file-system "$root" || return 1; fi
  command -v debootstrap >/dev/null || { echo "debootstrap not found (scripts/setup.sh)" >&2; return 1; }
  # debootstrap mounts /proc and /sys in the root while it works: in a mount
  # namespace of its own, they end with it.
  unshare -m --propagation private -- \
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian \
    >"$dir/make.log" 2>&1 || return 1
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # No recommended packages: the root is for running Wine only.
  printf 'APT::Install-Recommends "false";\n' >"$root/etc/apt/apt.conf.d/90dz" || return 1
  # Nothing of the checkout is needed to install (a subshell: enter execs).
  (
    here=/nonexistent
    enter /bin/sh -c "
      set -e
      dpkg --add-architecture i386
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      apt-get install -y -qq $packages
      apt-get clean
    "
  ) >>"$dir/make.log" 2>&1 || return 1
  # The 32-bit Wine must start in the root, or the root is of no use.
  (enter /usr/lib/wine/wine --version) >>"$dir/make.log" 2>&1 || return 1
  echo "$recipe" >"$stamp"
}

case "${1:-}" in
  check)
    runs_32bit
    ;;
  make)
    if ! runs_32bit; then
      echo "wine32-root: this kernel runs no 32-bit x86 code" >&2
      exit 3
    fi
    if ! make_root; then
      echo "wine32-root: the root could not be made (see $dir/make.log)" >&2
      exit 4
    fi
    ;;
  exec)
    shift
    if ! ready; then
      echo "wine32-root: no 32-bit Wine root at $root (scripts/wine32-root.sh make)" >&2
      exit 127
    fi
    enter "$@"
    ;;
  *)
    echo "usage: $0 check|make|exec CMD..." >&2
    exit 2
    ;;
esac
