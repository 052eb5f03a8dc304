# Executable header parser (PE and ELF machine type and word size).
dz_fuzz_target(executable_fuzz executable_fuzz.cpp)
