# GIF control: loading the loading window's 18-frame animation, and the speed of
# the frame walk (frame streams cut from a large GIF).
add_executable(dz_bench_gif ${CMAKE_CURRENT_LIST_DIR}/gif_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/controls/GifBuilder.cpp
  ${PROJECT_SOURCE_DIR}/tests/controls/StillBuilder.cpp)
target_link_libraries(dz_bench_gif PRIVATE dz_gif)
target_include_directories(dz_bench_gif PRIVATE ${PROJECT_SOURCE_DIR})
dz_warnings(dz_bench_gif)
