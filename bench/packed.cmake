# The update's decoder applying a delta or a whole compressed program, timed
# and measured by bench/packed.sh (so it lives outside bench/, which
# run_all.sh would otherwise start on its own).
if(TARGET dz_platform)
  add_executable(dz_bench_packed_apply ${CMAKE_CURRENT_LIST_DIR}/packed_apply.cpp)
  target_link_libraries(dz_bench_packed_apply PRIVATE dz_platform_packed dz_platform)
  target_include_directories(dz_bench_packed_apply PRIVATE ${PROJECT_SOURCE_DIR})
  dz_warnings(dz_bench_packed_apply)
  set_target_properties(dz_bench_packed_apply PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-programs)
endif()
