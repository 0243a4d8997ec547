# The Windows packages, both made by `cpack` from one install tree: the installer
# QueloLink-<version>-setup.exe (NSIS, from packaging/windows/NSIS.template.in: Program Files,
# Start menu entries, an uninstaller in Add/Remove Programs) and the same folder zipped as the
# portable download QueloLink-<version>-win64.zip. The folder holds the programs, stripped, the
# copy of Liberation Sans named Arial.ttf beside them (the window reads its texts' font from the
# folder it starts in), a README for Windows users and the licences, the project's and the font's.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)  # the company's and the copyright's names
set(ql_windows_packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
set(ql_windows_texts ${CMAKE_BINARY_DIR}/packaging/windows)

# Copies text file $1 to $2 with Windows line ends, which every Notepad shows as lines; with
# CONFIGURE, filling in its @VARIABLES@ too.
function(ql_windows_text source destination)
  file(READ ${source} text)
  if(CONFIGURE IN_LIST ARGN)
    string(CONFIGURE "${text}" text @ONLY)
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${destination}.new "${text}")
  file(COPY_FILE ${destination}.new ${destination} ONLY_IF_DIFFERENT)
  file(REMOVE ${destination}.new)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

install(TARGETS qlflash RUNTIME DESTINATION .)
foreach(program quelolink quelolink-demo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
if(TARGET quelolink AND QL_FONT_SOURCE AND EXISTS ${QL_FONT_SOURCE})
  install(FILES ${QL_FONT_SOURCE} DESTINATION . RENAME Arial.ttf)
  ql_windows_text(${ql_windows_packaging}/FONT-LICENSE.txt ${ql_windows_texts}/FONT-LICENSE.txt)
  install(FILES ${ql_windows_texts}/FONT-LICENSE.txt DESTINATION .)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  ql_windows_text(${PROJECT_SOURCE_DIR}/LICENSE ${ql_windows_texts}/LICENSE.txt)
  install(FILES ${ql_windows_texts}/LICENSE.txt DESTINATION .)
else()
  message(WARNING "${PROJECT_SOURCE_DIR}/LICENSE not found: the Windows packages go without the project's licence")
endif()
ql_windows_text(${ql_windows_packaging}/README.txt.in ${ql_windows_texts}/README.txt CONFIGURE)
install(FILES ${ql_windows_texts}/README.txt DESTINATION .)

set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME QueloLink-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY QueloLink)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY QueloLink)
# The programs without their debug information (x86_64-w64-mingw32-strip on install).
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${ql_windows_packaging}/CPackOptions.cmake)

# The installer: CPack's NSIS generator with the script of packaging/windows, when makensis is
# there (Debian: nsis); the zip alone without it.
find_program(QL_MAKENSIS makensis)
if(QL_MAKENSIS)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_NSIS_EXECUTABLE ${QL_MAKENSIS})
else()
  set(CPACK_GENERATOR ZIP)
  message(WARNING "makensis not found: cpack makes the zip only, no installer (install nsis)")
endif()
set(CPACK_MODULE_PATH ${ql_windows_packaging})  # NSIS.template.in
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/skin/131_icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/skin/131_icon.ico)
set(CPACK_NSIS_QL_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(CPACK_NSIS_QL_COPYRIGHT ${QL_WINDOWS_COPYRIGHT})
