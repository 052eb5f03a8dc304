# Launch argument: the command-line text after the program path, as the
# starter passes it, through splitting, quoting and the argument grammar.
dz_fuzz_target(app_fuzz app_fuzz.cpp)
