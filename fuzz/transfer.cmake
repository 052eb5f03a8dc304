# Response handling of the transfers: statuses, header texts and bodies from a
# scripted client, through the size probe, the text fetch and the download.
dz_fuzz_target(transfer_fuzz ${CMAKE_CURRENT_LIST_DIR}/transfer_fuzz.cpp)
