# The update's index of its smaller forms and the zstd decoder.
dz_fuzz_target(packed_fuzz ${CMAKE_CURRENT_LIST_DIR}/packed_fuzz.cpp)
