# Post-build step, before signing: moves PROGRAM's debug information into a file
# of its own beside the build, so that what players download (the program, the
# update payload, the package) carries none of it.
#
#   <dir of PROGRAM>/<name>.debug              found by debuggers through the
#                                              program's .gnu_debuglink
#   <DEBUG_DIR>/.build-id/xx/yyyy....debug     the same file, found by build ID
#                                              (gdb: set debug-file-directory)
#
# Everything the program needs at run time stays: allocated sections, the
# build ID note and the version record section.
foreach(var OBJCOPY READELF PROGRAM DEBUG_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "SplitDebugInfo.cmake: ${var} not set")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" --notes "${PROGRAM}"
                OUTPUT_VARIABLE notes RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build ID note (link with --build-id)")
endif()
set(id_head "${CMAKE_MATCH_1}")
set(id_tail "${CMAKE_MATCH_2}")

set(debug_file "${PROGRAM}.debug")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${PROGRAM}" "${debug_file}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot copy the debug information of ${PROGRAM}")
endif()
# The link records the debug file's name and checksum; the file is found beside
# the program (or in its .debug/ folder, or under the global debug directory).
execute_process(COMMAND "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${debug_file}" "${PROGRAM}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot strip ${PROGRAM}")
endif()

# One program's build-ID tree: an older link's entry would name a file that no
# longer matches, so the tree holds only the current one.
file(REMOVE_RECURSE "${DEBUG_DIR}/.build-id")
file(MAKE_DIRECTORY "${DEBUG_DIR}/.build-id/${id_head}")
# A relative link, so the build folder can move as a whole.
file(RELATIVE_PATH target "${DEBUG_DIR}/.build-id/${id_head}" "${debug_file}")
file(CREATE_LINK "${target}" "${DEBUG_DIR}/.build-id/${id_head}/${id_tail}.debug"
     COPY_ON_ERROR SYMBOLIC)
