# The Linux install and the Debian package: qlflash in bin with its manual page and bash
# completion, the licence and the changelog in the package's doc folder; the window programs
# install from tools/quelolink. `bash scripts/package.sh` builds the package (prefix /usr).
include(GNUInstallDirs)
install(TARGETS qlflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, `cmake --install --strip`) also drops the .comment and .note sections
# that a plain strip keeps, as the strip of Debian's own packages does.
set(ql_programs ${CMAKE_INSTALL_BINDIR}/qlflash)
if(TARGET quelolink)
  list(APPEND ql_programs ${QL_INSTALL_APP_DIR}/quelolink ${QL_INSTALL_APP_DIR}/quelolink-demo)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${ql_programs})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/qlflash.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qlflash)

# The manual page and the changelog go in gzipped without a time stamp (gzip -9n), so the same
# sources give the same package. The emulator is not installed, nor its manual page.
find_program(QL_GZIP gzip REQUIRED)
set(ql_gzipped)
foreach(pair "doc/man/qlflash.1|qlflash.1.gz" "packaging/debian/changelog|changelog.gz")
  string(REPLACE "|" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 gzipped)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${gzipped}
    COMMAND sh -c "${QL_GZIP} -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/${source} ${CMAKE_BINARY_DIR}/packaging/${gzipped}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND ql_gzipped ${CMAKE_BINARY_DIR}/packaging/${gzipped})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_target(ql_linux_gzipped ALL DEPENDS ${ql_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/packaging/qlflash.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(QL_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quelolink)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${QL_INSTALL_DOC_DIR})

# The Debian package. Its dependencies are the shared libraries' packages, which dpkg-shlibdeps
# finds, and the font package that the window's Arial.ttf links to.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Quelo Systems <support@quelo.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://quelo.example/quelolink)
set(CPACK_DEBIAN_PACKAGE_NAME quelolink)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quelo Systems <support@quelo.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; the summary line is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[QueloLink writes firmware into the KORVA MultiCopter PCU, a power control
unit, through the USB HID link adapter or a serial port: block by block, with
acknowledgements, retries, progress and a clear verdict.

The package holds the window program (quelolink), the same window on an
emulated device for trying it without hardware (quelolink-demo), and the
command-line flasher qlflash, which updates several devices at once, for
workshops and production lines. A udev rule gives the link adapter to the
user at the seat and to the members of the plugdev group.]=])
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET quelolink)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-liberation)
endif()
# Reload the udev rules after the rule file came or went, where udev runs.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
