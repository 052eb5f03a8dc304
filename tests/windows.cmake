# The Windows backend's own tests against the real system. The core's unit
# tests (over fakes and the drawing contract, the same as on Linux) are
# declared once in their folders, which tests/CMakeLists.txt adds first; the
# Linux backend's tests and the end-to-end runs of the Linux program are not
# built here.

# The other Windows machine type: a small program with a version resource,
# built by the other machine's compiler (i686 for the x64 build, x86_64 for
# the x86 one) and signed by the program's publisher. The program must refuse
# it as an update: on a 64-bit Windows without its 32-bit layer an x64 copy
# that took the x86 build would never start again, and on a 32-bit Windows an
# x86 copy that took the x64 build neither.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dz_win_machine x64)
  set(dz_win_machine_code 34404)  # IMAGE_FILE_MACHINE_AMD64
  set(dz_other_machine x86)
  set(dz_other_machine_code 332)  # IMAGE_FILE_MACHINE_I386
  set(dz_other_triplet i686-w64-mingw32)
else()
  set(dz_win_machine x86)
  set(dz_win_machine_code 332)
  set(dz_other_machine x64)
  set(dz_other_machine_code 34404)
  set(dz_other_triplet x86_64-w64-mingw32)
endif()
math(EXPR dz_win_bits "${CMAKE_SIZEOF_VOID_P} * 8")
math(EXPR dz_other_bits "96 - ${dz_win_bits}")
find_program(DZ_OTHER_MACHINE_CXX NAMES ${dz_other_triplet}-g++-posix ${dz_other_triplet}-g++
             REQUIRED)
find_program(DZ_OTHER_MACHINE_WINDRES NAMES ${dz_other_triplet}-windres REQUIRED)
find_program(DZ_OTHER_MACHINE_OBJCOPY NAMES ${dz_other_triplet}-objcopy REQUIRED)
set(dz_other_dir ${CMAKE_CURRENT_BINARY_DIR}/${dz_other_machine}-sample)
set(dz_other_sample ${dz_other_dir}/DOZizizoz.exe)
set(SAMPLE_VERSION ${DZ_PRODUCT_VERSION})
string(REPLACE "." "," SAMPLE_VERSION_COMMAS ${SAMPLE_VERSION})
configure_file(update/win32/signed_sample.rc.in ${dz_other_dir}/sample.rc @ONLY)
dz_sign_command(dz_sign_other ${dz_other_sample}.unsigned ${dz_other_sample} ${dz_win_sign_cert}
                ${dz_win_sign_key})
add_custom_command(OUTPUT ${dz_other_sample}
  COMMAND ${DZ_OTHER_MACHINE_WINDRES} -O coff -i ${dz_other_dir}/sample.rc
          -o ${dz_other_dir}/sample.res.o
  COMMAND ${DZ_OTHER_MACHINE_CXX} -O2 -s -static -o ${dz_other_sample}.unsigned
          ${CMAKE_CURRENT_SOURCE_DIR}/update/win32/signed_sample.cpp ${dz_other_dir}/sample.res.o
  COMMAND ${CMAKE_COMMAND} -E rm -f ${dz_other_sample}
  COMMAND ${dz_sign_other}
  DEPENDS update/win32/signed_sample.cpp ${dz_other_dir}/sample.rc
  COMMENT "Building and signing the ${dz_other_machine} sample program"
  VERBATIM)
add_custom_target(other_machine_sample DEPENDS ${dz_other_sample})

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
add_dependencies(executable_header_test DOZizizoz other_machine_sample unsigned_sample_win32)
set(dz_here ${CMAKE_CURRENT_BINARY_DIR})
file(GENERATE OUTPUT ${dz_here}/executable-samples.txt CONTENT
"$<PATH:RELATIVE_PATH,$<TARGET_FILE:DOZizizoz>,${dz_here}> pe ${dz_win_machine_code} ${dz_win_bits} certificates
$<PATH:RELATIVE_PATH,${dz_other_sample},${dz_here}> pe ${dz_other_machine_code} ${dz_other_bits} certificates
$<PATH:RELATIVE_PATH,$<TARGET_FILE:unsigned_sample_win32>,${dz_here}> pe ${dz_win_machine_code} ${dz_win_bits} none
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
