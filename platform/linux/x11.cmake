# X11 backend: windows, timers and the event loop, the top-level window list;
# and the /proc process list the detection reads beside it.
dz_core_library(dz_platform_x11
  ${CMAKE_CURRENT_LIST_DIR}/X11Common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X11Window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X11WindowList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessList.cpp)
target_link_libraries(dz_platform_x11 PUBLIC dz_platform_base PkgConfig::X11
  PRIVATE PkgConfig::XMONITORS)
