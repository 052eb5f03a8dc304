# HTTP client over libcurl (platform/Http.h).
dz_core_library(dz_platform_http ${CMAKE_CURRENT_LIST_DIR}/CurlHttp.cpp)
target_link_libraries(dz_platform_http PUBLIC dz_platform_base PkgConfig::CURL)
