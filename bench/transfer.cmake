# Transfers over libcurl against nginx on loopback: throughput against the curl
# tool, memory against file size, throttle accuracy. Run by transfer_bench.sh,
# so it lives outside bench/ (run_all.sh would otherwise start it twice).
if(TARGET dz_testsupport)
  add_executable(dz_bench_transfer ${CMAKE_CURRENT_LIST_DIR}/transfer_bench.cpp)
  target_link_libraries(dz_bench_transfer PRIVATE dz_transfer dz_platform dz_testsupport)
  target_include_directories(dz_bench_transfer PRIVATE ${PROJECT_SOURCE_DIR})
  dz_warnings(dz_bench_transfer)
  set_target_properties(dz_bench_transfer PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-programs)
endif()
