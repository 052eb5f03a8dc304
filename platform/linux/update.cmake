# Self-update backend: version records in ELF files, code signatures, process start.
dz_core_library(dz_platform_update
  ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodeSignature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessLauncher.cpp)
target_link_libraries(dz_platform_update PUBLIC dz_platform_base PkgConfig::SODIUM Threads::Threads)
