#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree and checks what
# it holds: the signed program as built, the launcher, and declared runtime
# dependencies. Then runs the packaged launcher from an unpacked tree to see
# that it makes the user's own copy and runs it.
#
#   package_test.sh <build-dir> <built-program>
set -euo pipefail
build=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n1)
[ -n "$deb" ] || fail "no .deb made"

info=$(dpkg-deb -I "$deb")
echo "$info"
grep -q '^ Package: dozizizoz$' <<<"$info" || fail "package name"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
# Every shared library the program links directly comes from a package that
# the .deb depends on.
declared=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ && !done { print $NF; done = 1 }')
  [ -n "$path" ] || continue
  pkg=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
  pkg=${pkg%%:*}
  [ -n "$pkg" ] || continue
  case "$pkg" in libasan*|libubsan*|libtsan*) continue ;; esac  # sanitizer builds
  grep -qxF "$pkg" <<<"$declared" ||
    fail "$soname (package $pkg) is linked but not declared: $depends"
done
grep -q 'fonts-nanum' <<<"$depends" || fail "font dependency not declared"
grep -q "libcurl4" <<<"$depends" || fail "libcurl (loaded at run time) not declared"

contents=$(dpkg-deb -c "$deb")
echo "$contents"
grep -qE ' \./usr/lib/dozizizoz/DOZizizoz$' <<<"$contents" || fail "program not in /usr/lib/dozizizoz"
grep -qE '^-rwxr-xr-x .* \./usr/bin/dozizizoz$' <<<"$contents" || fail "launcher not in /usr/bin"

dpkg-deb -x "$deb" "$work/root"
cmp "$work/root/usr/lib/dozizizoz/DOZizizoz" "$program" ||
  fail "the packaged program differs from the built (signed) one"

# The launcher, pointed at the unpacked tree: it makes the per-user copy and
# runs it (without a launch argument the program ends at once, quietly).
launcher="$work/launcher"
sed "s#^packaged=.*#packaged=$work/root/usr/lib/dozizizoz/DOZizizoz#" \
  "$work/root/usr/bin/dozizizoz" >"$launcher"
chmod +x "$launcher"
XDG_DATA_HOME="$work/data" timeout 60 "$launcher" || fail "launcher run"
cmp "$work/data/dozizizoz/DOZizizoz" "$program" || fail "per-user copy not made"
# A self-updated per-user copy is kept while the package stays the same.
echo updated >>"$work/data/dozizizoz/DOZizizoz"
XDG_DATA_HOME="$work/data" timeout 60 "$launcher" || true
tail -c 8 "$work/data/dozizizoz/DOZizizoz" | grep -q updated || fail "per-user copy was replaced"
echo "package test passed: $(basename "$deb")"
