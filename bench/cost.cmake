# What the loading helper costs against minimal peers (bench/cost.py, run by
# bench/run_all.sh): a bare splash with the same text and GIF, and the guard
# check linked statically. The splash peer decodes its GIF with giflib, as a
# minimal program would; the helper itself has a decoder of its own.
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY gif REQUIRED)
add_executable(dz_bench_cost_splash ${CMAKE_CURRENT_LIST_DIR}/cost_splash.cpp)
target_include_directories(dz_bench_cost_splash SYSTEM PRIVATE ${GIF_INCLUDE_DIR})
target_link_libraries(dz_bench_cost_splash PRIVATE PkgConfig::X11 PkgConfig::CAIRO PkgConfig::FONTS
  ${GIF_LIBRARY})
dz_warnings(dz_bench_cost_splash)

# The guard's own sources only: the platform library as a whole links shared
# libraries that have no static form.
add_executable(dz_bench_cost_guard ${CMAKE_CURRENT_LIST_DIR}/cost_guard.cpp
  ${PROJECT_SOURCE_DIR}/platform/linux/InstanceGuard.cpp
  ${PROJECT_SOURCE_DIR}/platform/common/Text.cpp)
target_include_directories(dz_bench_cost_guard PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(dz_bench_cost_guard PRIVATE -static)
dz_warnings(dz_bench_cost_guard)
