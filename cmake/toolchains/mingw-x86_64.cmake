# The x86_64 Windows program; see mingw-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(dz_mingw_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
