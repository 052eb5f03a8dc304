# Signs the finished program after every link, once its debug information is
# split off. The secret key comes from DZ_SIGNING_KEY; without one, a
# development key pair is made once in the build folder (signing/dev-signing.key
# and .pub) and never leaves it.
set(DZ_SIGNING_KEY "" CACHE FILEPATH
    "Secret key file that signs the program (empty: a development key in the build folder)")
# After a change of key, the chain of succession records from the publisher's
# first key to DZ_SIGNING_KEY (dz-sign endorse): every release carries it.
set(DZ_SIGNING_CHAIN "" CACHE FILEPATH
    "Chain file from the publisher's first key to DZ_SIGNING_KEY (empty: the key was never changed)")
if(DZ_SIGNING_KEY)
  set(dz_signing_key "${DZ_SIGNING_KEY}")
  set(dz_signing_create OFF)
else()
  set(dz_signing_key "${CMAKE_BINARY_DIR}/signing/dev-signing.key")
  set(dz_signing_create ON)
endif()
add_dependencies(DOZizizoz dz-sign)
# The debug information goes beside the build first: what is signed is exactly
# what players download.
add_custom_command(TARGET DOZizizoz POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
          -DPROGRAM=$<TARGET_FILE:DOZizizoz> -DDEBUG_DIR=${CMAKE_BINARY_DIR}/debug
          -P ${CMAKE_CURRENT_LIST_DIR}/SplitDebugInfo.cmake
  VERBATIM)
add_custom_command(TARGET DOZizizoz POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DSIGNER=$<TARGET_FILE:dz-sign> -DKEY=${dz_signing_key}
          -DCREATE=${dz_signing_create} -DCHAIN=${DZ_SIGNING_CHAIN}
          -DPROGRAM=$<TARGET_FILE:DOZizizoz>
          -P ${CMAKE_CURRENT_LIST_DIR}/SignProgram.cmake
  VERBATIM)
