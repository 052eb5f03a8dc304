# What the loading helper costs against minimal peers (bench/cost.py, run by
# bench/run_all.sh): a bare splash with the same text and GIF, and the guard
# check linked statically.
pkg_check_modules(DZ_BENCH_FT REQUIRED IMPORTED_TARGET cairo-ft fontconfig)
add_executable(dz_bench_cost_splash ${CMAKE_CURRENT_LIST_DIR}/cost_splash.cpp)
target_link_libraries(dz_bench_cost_splash PRIVATE PkgConfig::X11 PkgConfig::CAIRO
  PkgConfig::DZ_BENCH_FT dz_giflib)
dz_warnings(dz_bench_cost_splash)

add_executable(dz_bench_cost_guard ${CMAKE_CURRENT_LIST_DIR}/cost_guard.cpp)
target_link_libraries(dz_bench_cost_guard PRIVATE dz_platform_base)
target_include_directories(dz_bench_cost_guard PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(dz_bench_cost_guard PRIVATE -static)
dz_warnings(dz_bench_cost_guard)
