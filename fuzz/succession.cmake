# Chains of succession records: parser, re-encoding and the update rule.
dz_fuzz_target(succession_fuzz ${CMAKE_CURRENT_LIST_DIR}/succession_fuzz.cpp)
