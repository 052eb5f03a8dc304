# What the Windows build needs besides the compilers of its toolchain file:
# the resource compiler, googletest built from source with the same compiler,
# the Wine test environment that runs the x64 test programs on this machine,
# and Authenticode signing.
find_package(Threads REQUIRED)
enable_language(RC)

if(DZ_BUILD_TESTS)
  set(DZ_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
      "googletest sources, built with the cross compiler (Debian package googletest)")
  if(NOT EXISTS ${DZ_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources not found at ${DZ_GOOGLETEST_SOURCE}")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${DZ_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)  # defines GTest::gtest ...

  # Test programs run under Wine in an environment of the build folder's own
  # (scripts/wine-test-env.sh): the machine's wine64 for x64, and for x86 the
  # 32-bit Wine root's (scripts/wine32-root.sh), whose wrappers the
  # windows-x86 test preset puts first on PATH (scripts/wine32).
  set(DZ_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine-test-env.sh run ${DZ_WINE_STATE})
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

# Authenticode signing. A real publisher passes its certificate (PEM, with its
# chain) and key; without them the build makes a self-signed test certificate
# once, in the build folder (never in the source tree).
set(DZ_WIN_SIGN_CERT "" CACHE FILEPATH
    "PEM certificate (and chain) the Windows program is signed with; empty: a test certificate")
set(DZ_WIN_SIGN_KEY "" CACHE FILEPATH "PEM private key of DZ_WIN_SIGN_CERT")
set(DZ_WIN_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of DZ_WIN_SIGN_KEY when the key is encrypted")
# After a change of key, the chain of succession records from the publisher's
# first certificate's key to DZ_WIN_SIGN_CERT's (tools/authenticode_tool.py
# endorse): the program carries it in its section ".dzchain", which the
# Authenticode signature covers.
set(DZ_WIN_SIGN_CHAIN "" CACHE FILEPATH
    "Chain file from the publisher's first key to DZ_WIN_SIGN_CERT's (empty: the key never changed)")
find_program(DZ_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(DZ_OPENSSL openssl REQUIRED)

# Makes (once) a self-signed code-signing certificate `name` in the build
# folder's signing/ and sets <out_cert> and <out_key> to its files.
function(dz_test_signing_certificate name out_cert out_key)
  set(dir ${CMAKE_BINARY_DIR}/signing)
  set(cert ${dir}/${name}.crt)
  set(key ${dir}/${name}.key)
  if(NOT EXISTS ${cert} OR NOT EXISTS ${key})
    file(MAKE_DIRECTORY ${dir})
    execute_process(
      COMMAND ${DZ_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
              -subj "/CN=${name}" -addext "extendedKeyUsage=codeSigning"
              -addext "keyUsage=critical,digitalSignature"
              -keyout ${key} -out ${cert}
      RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "Could not make the test signing certificate ${name}")
    endif()
  endif()
  set(${out_cert} ${cert} PARENT_SCOPE)
  set(${out_key} ${key} PARENT_SCOPE)
endfunction()

if(DZ_WIN_SIGN_CERT AND DZ_WIN_SIGN_KEY)
  set(dz_win_sign_cert ${DZ_WIN_SIGN_CERT})
  set(dz_win_sign_key ${DZ_WIN_SIGN_KEY})
else()
  dz_test_signing_certificate("DOZizizoz test publisher" dz_win_sign_cert dz_win_sign_key)
endif()

# The command that signs <in> into <out> with <cert> and <key>.
function(dz_sign_command out_var in out cert key)
  set(password)
  if(DZ_WIN_SIGN_PASSWORD_FILE AND key STREQUAL DZ_WIN_SIGN_KEY)
    set(password -readpass ${DZ_WIN_SIGN_PASSWORD_FILE})
  endif()
  set(${out_var} ${DZ_OSSLSIGNCODE} sign -certs ${cert} -key ${key} ${password} -h sha256
      -n DOZizizoz -in ${in} -out ${out} PARENT_SCOPE)
endfunction()

# Signs `target`'s executable in place after every link, with the program's
# certificate unless CERT and KEY name others, carrying the chain file CHAIN
# when given.
function(dz_sign_after_link target)
  cmake_parse_arguments(S "" "CERT;KEY;CHAIN" "" ${ARGN})
  if(NOT S_CERT)
    set(S_CERT ${dz_win_sign_cert})
    set(S_KEY ${dz_win_sign_key})
  endif()
  set(file $<TARGET_FILE:${target}>)
  dz_sign_command(sign ${file} ${file}.signed ${S_CERT} ${S_KEY})
  set(chain)
  if(S_CHAIN)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(chain COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/authenticode_tool.py embed
              ${CMAKE_OBJCOPY} ${S_CHAIN} ${file})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${S_CHAIN})
  endif()
  # Players download the program itself: its debug information stays beside
  # the build (<program>.debug, found through the debug link) and the
  # signature covers the stripped file.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${file}.debug ${file}
    ${chain}
    COMMAND ${sign}
    COMMAND ${CMAKE_COMMAND} -E rename ${file}.signed ${file}
    VERBATIM)
endfunction()
