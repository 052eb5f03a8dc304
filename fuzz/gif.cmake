# GIF block walk and frame-stream assembly alone; the GIF decoder alone; then
# the picture control's whole load with its decoders (the last two seeded from
# the same corpus: corpus/gif_decoder and corpus/picture, which also holds the
# hostile BMP and PNG files of tests/controls/pictures/).
dz_fuzz_target(gif_fuzz gif_fuzz.cpp)
dz_fuzz_target(gif_decoder_fuzz gif_decoder_fuzz.cpp)
dz_fuzz_target(picture_fuzz picture_fuzz.cpp)
