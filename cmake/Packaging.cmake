# Installation and the Debian package (`cpack` in the build folder).
#
# The program updates itself in place: it writes the new copy next to its own
# file and renames files in that folder. A package-managed copy in a root-owned
# folder must not be changed by a user (nor can it be), so the package installs
# two things:
#   /usr/lib/dozizizoz/DOZizizoz  the signed program as built, owned by dpkg
#   /usr/bin/dozizizoz            a launcher that keeps a per-user copy in
#                                 $XDG_DATA_HOME/dozizizoz (~/.local/share/...)
#                                 and runs it with the arguments unchanged
# The per-user copy is the one that updates itself. The launcher puts the
# packaged copy there when there is none yet or when the package has been
# upgraded since (a new packaged file), and never touches a copy that is
# running: replacing is a rename of a whole file.

set(DZ_INSTALL_LIBDIR "lib/dozizizoz")

set(dz_launcher ${CMAKE_BINARY_DIR}/generated/packaging/dozizizoz)
file(CONFIGURE OUTPUT ${dz_launcher} @ONLY CONTENT [=[#!/bin/sh
# Runs the user's own copy of the loading helper, so that it can update itself
# in a folder the user owns. The packaged copy is only the source of that copy.
set -e
packaged=/usr/lib/dozizizoz/DOZizizoz
home_dir=${XDG_DATA_HOME:-${HOME:?}/.local/share}/dozizizoz
own="$home_dir/DOZizizoz"
stamp="$home_dir/.packaged"
current=$(stat -c '%s %Y %i' "$packaged")
if [ ! -x "$own" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$current" ]; then
  mkdir -p "$home_dir"
  tmp=$(mktemp "$home_dir/.copy.XXXXXX")
  cp "$packaged" "$tmp"
  chmod 755 "$tmp"
  mv -f "$tmp" "$own"
  printf '%s\n' "$current" >"$stamp"
fi
exec "$own" "$@"
]=])

# The program file exactly as built: stripped at the link (its debug information
# stays in the build folder) and signed after that; no rewrite here.
install(PROGRAMS $<TARGET_FILE:DOZizizoz> DESTINATION ${DZ_INSTALL_LIBDIR} COMPONENT program)
install(PROGRAMS ${dz_launcher} DESTINATION bin COMPONENT program)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dozizizoz")
set(CPACK_PACKAGE_VERSION "${DZ_PRODUCT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarn Games")
set(CPACK_PACKAGE_CONTACT "Tarn Games portal team <portal@tarngames.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Game portal loading helper")
set(CPACK_PACKAGE_DESCRIPTION
  "Shows a small loading window while the portal's starter prepares a game, and keeps itself up to date from the portal's content-delivery server.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES OFF)  # stripping would break the appended signature
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Shared libraries as dpkg-shlibdeps finds them, plus what is loaded by name at
# run time: libcurl (opened at the first transfer; 7.85 for its protocol
# options) and a font with Hangul for the status line.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), fonts-nanum | fonts-noto-cjk, ca-certificates")
include(CPack)
