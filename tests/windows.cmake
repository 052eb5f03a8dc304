# The Windows backend's own tests against the real system. The core's unit
# tests (over fakes and the drawing contract, the same as on Linux) are
# declared once in their folders, which tests/CMakeLists.txt adds first; the
# Linux backend's tests and the end-to-end runs of the Linux program are not
# built here.

# The other Windows machine type: a small 32-bit x86 program with a version
# resource, built by the i686 compiler and signed by the program's publisher.
# The x64 program must refuse it as an update; wine64 cannot run it, so a copy
# that took it would never start again.
find_program(DZ_I686_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++ REQUIRED)
find_program(DZ_I686_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)
set(dz_x86_dir ${CMAKE_CURRENT_BINARY_DIR}/x86-sample)
set(dz_x86_sample ${dz_x86_dir}/DOZizizoz.exe)
set(SAMPLE_VERSION ${DZ_PRODUCT_VERSION})
string(REPLACE "." "," SAMPLE_VERSION_COMMAS ${SAMPLE_VERSION})
configure_file(update/win32/signed_sample.rc.in ${dz_x86_dir}/sample.rc @ONLY)
dz_sign_command(dz_sign_x86 ${dz_x86_sample}.unsigned ${dz_x86_sample} ${dz_win_sign_cert}
                ${dz_win_sign_key})
add_custom_command(OUTPUT ${dz_x86_sample}
  COMMAND ${DZ_I686_WINDRES} -O coff -i ${dz_x86_dir}/sample.rc -o ${dz_x86_dir}/sample.res.o
  COMMAND ${DZ_I686_CXX} -O2 -s -static -o ${dz_x86_sample}.unsigned
          ${CMAKE_CURRENT_SOURCE_DIR}/update/win32/signed_sample.cpp ${dz_x86_dir}/sample.res.o
  COMMAND ${CMAKE_COMMAND} -E rm -f ${dz_x86_sample}
  COMMAND ${dz_sign_x86}
  DEPENDS update/win32/signed_sample.cpp ${dz_x86_dir}/sample.rc
  COMMENT "Building and signing the x86 sample program"
  VERBATIM)
add_custom_target(x86_sample DEPENDS ${dz_x86_sample})

# The code every backend shares without its system, alone: the same table as
# on Linux.
dz_test(platform_common_test
  SOURCES platform/RectangleTest.cpp platform/ResourceImagesTest.cpp
          platform/PictureHeadersTest.cpp
  LIBS dz_platform_common)

# The system event, the same cases as on Linux.
dz_test(platform_event_test
  SOURCES platform/EventTest.cpp
  LIBS dz_platform)

# The executable header parser on the build's programs of both machine types.
dz_test(executable_header_test
  SOURCES platform/ExecutableHeaderTest.cpp
  LIBS dz_platform)
add_dependencies(executable_header_test DOZizizoz x86_sample unsigned_sample_win32)
set(dz_here ${CMAKE_CURRENT_BINARY_DIR})
file(GENERATE OUTPUT ${dz_here}/executable-samples.txt CONTENT
"$<PATH:RELATIVE_PATH,$<TARGET_FILE:DOZizizoz>,${dz_here}> pe 34404 64 certificates
$<PATH:RELATIVE_PATH,${dz_x86_sample},${dz_here}> pe 332 32 certificates
$<PATH:RELATIVE_PATH,$<TARGET_FILE:unsigned_sample_win32>,${dz_here}> pe 34404 64 none
")

add_subdirectory(platform/win32)
add_subdirectory(transfer/win32)
add_subdirectory(update/win32)

# The whole program under Wine, end to end.
add_subdirectory(wine)

# The Windows backend's log files for real: the shared suite (rotation, an
# unwritable place, several processes at once) and %LOCALAPPDATA%.
add_executable(log_writer_win32 log/log_writer.cpp)
target_link_libraries(log_writer_win32 PRIVATE dz_log)
target_include_directories(log_writer_win32 PRIVATE ${PROJECT_SOURCE_DIR})
dz_warnings(log_writer_win32)
dz_test(log_file_win32_test
  SOURCES log/LogFileSuite.cpp log/win32/LogFileTest.cpp
  LIBS dz_log dz_testsupport_win32)
add_dependencies(log_file_win32_test log_writer_win32)
