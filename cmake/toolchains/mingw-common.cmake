# Cross-compiling for Windows with mingw-w64's -posix compilers (std::thread
# and std::mutex from winpthreads). The runtime is linked statically, so the
# program needs no DLL beyond the system's own. Included by the toolchain file
# of each processor, which sets CMAKE_SYSTEM_PROCESSOR and dz_mingw_prefix.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${dz_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${dz_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${dz_mingw_prefix}-windres)
set(CMAKE_AR ${dz_mingw_prefix}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${dz_mingw_prefix}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${dz_mingw_prefix}-objcopy CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${dz_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
