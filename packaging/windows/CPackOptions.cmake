# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the installer's name, and
# its tree without the zip's top folder (the installer puts the files into the folder it chose).
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-setup")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
