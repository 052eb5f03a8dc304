# Version-record reader (ELF section walk and record lookup).
dz_fuzz_target(version_fuzz version_fuzz.cpp)
