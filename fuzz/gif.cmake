# GIF block walk and frame-stream assembly, then the whole load with decoding.
dz_fuzz_target(gif_fuzz gif_fuzz.cpp)
