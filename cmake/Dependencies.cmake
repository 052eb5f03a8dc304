find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xres xext)
# Monitors: RandR's primary output, else Xinerama's heads.
pkg_check_modules(XMONITORS REQUIRED IMPORTED_TARGET xrandr xinerama)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo pangoft2 fontconfig)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY gif REQUIRED)
add_library(dz_giflib INTERFACE)
target_include_directories(dz_giflib SYSTEM INTERFACE ${GIF_INCLUDE_DIR})
target_link_libraries(dz_giflib INTERFACE ${GIF_LIBRARY})

# stb_image is header-only; Debian ships it under /usr/include/stb.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(dz_stb INTERFACE)
target_include_directories(dz_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})

if(DZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(DZ_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
