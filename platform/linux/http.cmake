# HTTP client over libcurl (platform/Http.h). libcurl is loaded at the first
# session (dlopen), so only its headers are used at build time.
dz_core_library(dz_platform_http ${CMAKE_CURRENT_LIST_DIR}/CurlHttp.cpp)
target_include_directories(dz_platform_http SYSTEM PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(dz_platform_http PUBLIC dz_platform_base ${CMAKE_DL_LIBS})
