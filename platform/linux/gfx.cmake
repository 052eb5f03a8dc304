# Drawing surfaces (cairo, pango), picture decoding (giflib, stb_image) and the
# resources linked into the program.
dz_core_library(dz_platform_gfx
  ${CMAKE_CURRENT_LIST_DIR}/CairoDrawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Resources.cpp)
# stb_image's code comes from the distribution's shared library, so no object of
# ours carries a second copy of it.
find_library(DZ_STB_LIBRARY NAMES stb REQUIRED)
target_link_libraries(dz_platform_gfx PUBLIC dz_platform_base PkgConfig::CAIRO PkgConfig::PANGO
  dz_giflib dz_stb ${DZ_STB_LIBRARY})

# The pictures are assembled straight from resources/ (see resources/generate).
set(dz_resource_files
  ${PROJECT_SOURCE_DIR}/resources/background.bmp
  ${PROJECT_SOURCE_DIR}/resources/loading.gif
  ${PROJECT_SOURCE_DIR}/resources/icon.ico)
target_compile_definitions(dz_platform_gfx PRIVATE DZ_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/resources")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Resources.cpp PROPERTIES
  OBJECT_DEPENDS "${dz_resource_files}")
