# GIF block walk and frame-stream assembly alone; then the picture control's
# whole load with its decoders (seeded from the same corpus: corpus/picture).
dz_fuzz_target(gif_fuzz gif_fuzz.cpp)
dz_fuzz_target(picture_fuzz picture_fuzz.cpp)
