# The i686 Windows program; see mingw-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(dz_mingw_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
