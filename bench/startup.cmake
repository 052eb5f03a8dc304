# Start-to-first-paint benchmark (run by bench/run_all.sh): a minimal Xlib +
# cairo window as the peer, and an observer that times when a window is first
# painted on the screen.
add_executable(dz_bench_startup_peer ${CMAKE_CURRENT_LIST_DIR}/startup_peer.cpp)
target_link_libraries(dz_bench_startup_peer PRIVATE PkgConfig::X11 PkgConfig::CAIRO)
dz_warnings(dz_bench_startup_peer)
add_executable(dz_bench_startup_watch ${CMAKE_CURRENT_LIST_DIR}/startup_watch.cpp)
target_link_libraries(dz_bench_startup_watch PRIVATE PkgConfig::X11)
dz_warnings(dz_bench_startup_watch)
