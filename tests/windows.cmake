# The tests of the Windows build: the core's unit tests (they run over fakes
# and the drawing contract, so they are the same tests as on Linux) and the
# Windows backend's own tests against the real system. The Linux backend's
# tests and the end-to-end runs of the Linux program are not built here.

dz_test(app_test
  SOURCES app/LaunchArgumentTest.cpp app/StartupSequenceTest.cpp
  LIBS dz_app)

dz_test(text_test
  SOURCES text/CoreTextTest.cpp
  LIBS dz_text)

dz_test(update_test
  SOURCES update/VersionTextTest.cpp
  LIBS dz_update)

dz_test(transfer_unit_test
  SOURCES transfer/TransferTest.cpp
  LIBS dz_transfer)

dz_test(window_rules_test
  SOURCES window/GameWindowDetectionTest.cpp window/LoadingTickTest.cpp window/LoadingDlgTest.cpp
  LIBS dz_window
  LABELS threads)

add_library(dz_giftest STATIC controls/GifBuilder.cpp controls/GifFixtures.cpp
  controls/StillBuilder.cpp)
target_link_libraries(dz_giftest PUBLIC dz_gif_walk)
target_include_directories(dz_giftest PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(dz_giftest PRIVATE DZ_LOADING_GIF="${PROJECT_SOURCE_DIR}/resources/loading.gif")
dz_warnings(dz_giftest)

dz_test(gif_walk_test
  SOURCES controls/GifWalkTest.cpp
  LIBS dz_giftest)
target_compile_definitions(gif_walk_test PRIVATE GIF_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/controls/golden")

dz_test(controls_test
  SOURCES controls/DrawingTest.cpp controls/GradientProgressTest.cpp controls/GifLoadTest.cpp
          controls/GifLoadSummary.cpp
  LIBS dz_progress dz_gif dz_giftest)
target_compile_definitions(controls_test PRIVATE
  GIF_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/controls/golden" GFX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_subdirectory(platform/win32)
add_subdirectory(transfer/win32)
add_subdirectory(update/win32)

# The whole program under Wine, end to end.
add_subdirectory(wine)
