# What the whole build needs; each platform backend finds its own libraries
# (platform/<backend>/CMakeLists.txt).
find_package(Threads REQUIRED)

if(DZ_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(DZ_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
