# ql_add_windows_version_resource(<target> "<file description>"): gives a Windows program its
# version resource (company, product, description, file and product version from project(),
# copyright) and its application manifest (common controls 6, asInvoker, the supported Windows
# versions) as RT_MANIFEST 1, from the templates in packaging/windows/. Elsewhere it does nothing.
# The program's own .rc is written per target, beside any resources the program has already.
# Included by each directory that uses it, and by the packaging for the names below.

set(QL_WINDOWS_COMPANY "Quelo Systems")
set(QL_WINDOWS_PRODUCT "QueloLink")
set(QL_WINDOWS_COPYRIGHT "Copyright (C) Quelo Systems")

function(ql_add_windows_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(templates ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../packaging/windows)
  get_target_property(QL_RC_NAME ${target} OUTPUT_NAME)
  if(NOT QL_RC_NAME)
    set(QL_RC_NAME ${target})
  endif()
  set(QL_RC_FILE_NAME ${QL_RC_NAME}${CMAKE_EXECUTABLE_SUFFIX})
  # The resource's binary versions have four numbers; project() may give fewer.
  foreach(field MAJOR MINOR PATCH TWEAK)
    set(QL_RC_VERSION_${field} ${PROJECT_VERSION_${field}})
    if("${QL_RC_VERSION_${field}}" STREQUAL "")
      set(QL_RC_VERSION_${field} 0)
    endif()
  endforeach()
  set(QL_RC_VERSION ${PROJECT_VERSION})
  # Quotes double in .rc strings; the manifest is XML.
  string(REPLACE "\"" "\"\"" QL_RC_DESCRIPTION "${description}")
  string(REPLACE "&" "&amp;" QL_MANIFEST_DESCRIPTION "${description}")
  string(REPLACE "<" "&lt;" QL_MANIFEST_DESCRIPTION "${QL_MANIFEST_DESCRIPTION}")
  string(REPLACE "\"" "\"\"" QL_RC_COMPANY "${QL_WINDOWS_COMPANY}")
  string(REPLACE "\"" "\"\"" QL_RC_PRODUCT "${QL_WINDOWS_PRODUCT}")
  string(REPLACE "\"" "\"\"" QL_RC_COPYRIGHT "${QL_WINDOWS_COPYRIGHT}")
  # An assembly name takes letters, digits and dots.
  string(REGEX REPLACE "[^A-Za-z0-9.]" "" QL_MANIFEST_NAME "QueloSystems.${QL_WINDOWS_PRODUCT}.${QL_RC_NAME}")

  set(out ${CMAKE_CURRENT_BINARY_DIR}/windows_resources/${target})
  set(QL_RC_MANIFEST ${out}/${QL_RC_FILE_NAME}.manifest)
  configure_file(${templates}/program.manifest.in ${QL_RC_MANIFEST} @ONLY)
  configure_file(${templates}/version_resource.rc.in ${out}/version_resource.rc @ONLY)
  # The manifest is read by windres, not included: a change to it rebuilds the resource.
  set_source_files_properties(${out}/version_resource.rc PROPERTIES OBJECT_DEPENDS ${QL_RC_MANIFEST})
  target_sources(${target} PRIVATE ${out}/version_resource.rc)
endfunction()
