# The Windows build's benchmark program under Wine (bench/wine_bench.py runs
# it; tests/wine includes this file, as the Windows presets build no bench/):
# the throttled download through WinHTTP and the Windows clock.
if(TARGET dz_transfer)
  add_executable(wine_throttle ${CMAKE_CURRENT_LIST_DIR}/wine_throttle.cpp)
  target_link_libraries(wine_throttle PRIVATE dz_transfer dz_platform)
  target_include_directories(wine_throttle PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(wine_throttle PRIVATE -municode)
  dz_warnings(wine_throttle)
  set_target_properties(wine_throttle PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-programs)
endif()
