# The project's version as a header: a target that links ql_version includes "ql/version.h"
# (ql::kProjectVersion), generated from project() so that there is one version to change.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/ql/version.h @ONLY)
add_library(ql_version INTERFACE)
target_include_directories(ql_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
