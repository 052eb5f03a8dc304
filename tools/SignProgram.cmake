# Post-build step: sign PROGRAM with KEY using SIGNER, carrying the chain file
# CHAIN when set; when CREATE is on and the key is missing, make the
# development key pair first (public key beside it).
if(NOT EXISTS "${KEY}")
  if(NOT CREATE)
    message(FATAL_ERROR "Signing key ${KEY} (DZ_SIGNING_KEY) does not exist")
  endif()
  get_filename_component(key_dir "${KEY}" DIRECTORY)
  string(REGEX REPLACE "\\.key$" "" key_base "${KEY}")
  file(MAKE_DIRECTORY "${key_dir}")
  execute_process(COMMAND "${SIGNER}" keygen "${KEY}" "${key_base}.pub"
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot create the development signing key ${KEY}")
  endif()
endif()
set(chain)
if(CHAIN)
  set(chain "${CHAIN}")
endif()
execute_process(COMMAND "${SIGNER}" sign "${KEY}" "${PROGRAM}" ${chain} RESULT_VARIABLE status
                OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot sign ${PROGRAM}")
endif()
