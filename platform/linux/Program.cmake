# The Linux backend's steps on the finished program: its version record in an
# ELF section of its own, and the Ed25519 signature appended after every link.
include(${PROJECT_SOURCE_DIR}/resources/version.cmake)
include(${PROJECT_SOURCE_DIR}/tools/signing.cmake)
# The system's entry point, which calls ProgramMain (app/main.cpp).
target_sources(DOZizizoz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Entry.cpp)
