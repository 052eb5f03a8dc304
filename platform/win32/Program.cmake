# The Windows backend's steps on the finished program: the entry point
# wWinMain in a windowed program, and the Authenticode signature after every
# link. The resources come with dz_platform (platform/win32/CMakeLists.txt).
target_sources(DOZizizoz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Entry.cpp)
target_link_options(DOZizizoz PRIVATE -municode -mwindows)
dz_sign_after_link(DOZizizoz CHAIN ${DZ_WIN_SIGN_CHAIN})
