# The Linux install and package: qlflash in bin with its manual page and bash completion; the
# window programs install from tools/quelolink.
include(GNUInstallDirs)
install(TARGETS qlflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/man/qlflash.1 ${PROJECT_SOURCE_DIR}/doc/man/ql-pcu-emulator.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/qlflash.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qlflash)
set(CPACK_GENERATOR TGZ)
