# The version header (FilterVersion.h) from the project's VERSION, for every
# target that states the version: link filter_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/FilterVersion.h.in
               ${CMAKE_BINARY_DIR}/generated/FilterVersion.h @ONLY)
add_library(filter_version INTERFACE)
target_include_directories(filter_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
