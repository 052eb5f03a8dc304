# Strict warnings for our own targets only; third-party headers come in as SYSTEM.
function(dz_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
  if(DZ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Declares one core or backend static library from its sources and registers it
# with `dozcore`. The sources name the project's headers from the source root
# ("platform/Http.h"), so the root is the one folder a library compiles with;
# it stays the library's own: what links a library gets no include folder from
# it, and a target that includes the project's headers names the root itself.
function(dz_core_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  dz_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY DZ_CORE_LIBS ${name})
endfunction()

# Declares one GoogleTest executable and registers its cases with ctest.
# Usage: dz_test(name SOURCES a.cpp b.cpp LIBS x y [LABELS l] [PROPERTIES ...])
function(dz_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  dz_warnings(${name})
  # An empty LABELS value would swallow the next property name, so only pass it when set.
  set(properties ${T_PROPERTIES})
  if(T_LABELS)
    list(PREPEND properties LABELS "${T_LABELS}")
  endif()
  set(discovery)
  if(CMAKE_CROSSCOMPILING)
    # Built for another system: listed and run through its emulator (Wine) at
    # test time, inside the emulator's fixture; without one they are only built.
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      return()
    endif()
    set(discovery DISCOVERY_MODE PRE_TEST)
    list(APPEND properties FIXTURES_REQUIRED wine)
  endif()
  if(properties)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${discovery})
  endif()
endfunction()
