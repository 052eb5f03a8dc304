# The program's version record, generated from DZ_PRODUCT_VERSION and linked
# into DOZizizoz as an object of its own (never through a static library, so
# the linker cannot leave it out).
add_executable(dz-version-record ${CMAKE_CURRENT_LIST_DIR}/version_record_gen.cpp)
target_link_libraries(dz-version-record PRIVATE dz_platform)
target_include_directories(dz-version-record PRIVATE ${PROJECT_SOURCE_DIR})
dz_warnings(dz-version-record)

set(dz_version_source ${CMAKE_BINARY_DIR}/generated/resources/version_record.cpp)
add_custom_command(OUTPUT ${dz_version_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/resources
  COMMAND dz-version-record source ${DZ_PRODUCT_VERSION} ${dz_version_source}
  DEPENDS dz-version-record
  COMMENT "Version record ${DZ_PRODUCT_VERSION}"
  VERBATIM)
target_sources(DOZizizoz PRIVATE ${dz_version_source})

# The checked-in golden record (the default version); rebuilt only on request:
#   cmake --build <dir> --target update_version_golden
add_custom_target(update_version_golden
  COMMAND dz-version-record binary 1.0.1.0 ${CMAKE_CURRENT_LIST_DIR}/version_record_1.0.1.0.golden
  COMMENT "Regenerating the golden version record"
  VERBATIM)
