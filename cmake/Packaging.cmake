# Where `cmake --install` puts the command-line flasher, and the package `cpack` makes.
# Windows: one folder, zipped, with the programs and the copy of Liberation Sans named
# Arial.ttf beside them (the window reads its texts' font from its own folder). Linux installs
# its window programs from tools/quelolink; qlflash goes to bin.
set(CPACK_PACKAGE_NAME QueloLink)
set(CPACK_PACKAGE_VENDOR "Quelo Systems")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the KORVA MultiCopter PCU")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingLinux.cmake)
endif()

include(CPack)
