# Loading window: the detection tick against wmctrl + pgrep, and the program's
# answer to the game's window in a crowd (on private Xvfb displays).
if(TARGET dz_testsupport)
  add_executable(dz_bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
  target_link_libraries(dz_bench_window PRIVATE dz_window dz_testsupport PkgConfig::X11)
  target_include_directories(dz_bench_window PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(dz_bench_window PRIVATE GAME_CLIENT_PATH="$<TARGET_FILE:game_client>")
  add_dependencies(dz_bench_window game_client DOZizizoz)
  dz_warnings(dz_bench_window)
endif()
