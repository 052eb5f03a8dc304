# What the Windows build needs besides the compilers of its toolchain file:
# googletest built from source with the same compiler, and the Wine test
# environment that runs the x64 test programs on this machine.

if(DZ_BUILD_TESTS)
  set(DZ_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
      "googletest sources, built with the cross compiler (Debian package googletest)")
  if(NOT EXISTS ${DZ_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources not found at ${DZ_GOOGLETEST_SOURCE}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${DZ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::gtest ...

  # Test programs run under wine64 in an environment of the build folder's
  # own (scripts/wine-test-env.sh); 32-bit programs cannot run on this machine.
  set(DZ_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${PROJECT_SOURCE_DIR}/scripts/wine-test-env.sh run ${DZ_WINE_STATE})
  endif()
endif()

# Starts and stops the display and the wineserver around the test run; every
# Windows test requires the fixture `wine`.
function(dz_wine_fixture)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  add_test(NAME wine.start
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-test-env.sh start ${DZ_WINE_STATE})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine.stop
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-test-env.sh stop ${DZ_WINE_STATE})
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endfunction()
